#!/bin/sh
# Makes the decoder tests' own media in $1 with ffmpeg, beside the shared fixtures: WAVs of
# every sample width, and a 40 s file for seeking into the middle of a packet.
set -eu
out=$1
mkdir -p "$out"
cd "$out"
ff() { ffmpeg -nostdin -v error -y "$@"; }

sig="0.4*sin(2*PI*440*t)+0.1*(2*random(0)-1)|0.4*sin(2*PI*660*t)+0.1*(2*random(1)-1)"
ff -f lavfi -i "aevalsrc=$sig:s=44100" -t 1.5 -c:a pcm_s16le format-s16.wav
for f in u8 s24le s32le f32le f64le; do ff -i format-s16.wav -c:a pcm_$f format-$f.wav; done

ff -f lavfi -i "aevalsrc=$sig:s=44100" -t 40 -c:a pcm_s16le long.wav
ff -i long.wav -c:a flac long.flac
# ADTS frames carry their own rate: 0.5 s at 44100 Hz, then 0.5 s at 48000 Hz.
ff -f lavfi -i "sine=f=440:sample_rate=44100" -t 0.5 -c:a aac -f adts rate-a.aac
ff -f lavfi -i "sine=f=440:sample_rate=48000" -t 0.5 -c:a aac -f adts rate-b.aac
cat rate-a.aac rate-b.aac > rate-change.aac
rm rate-a.aac rate-b.aac
touch media-ready
