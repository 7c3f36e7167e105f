#!/bin/sh
# Makes the decoder tests' media in $1 with ffmpeg: one continuous noisy signal in every
# format, layouts for the downmix, a long file for seeking and the broken files.
set -eu
out=$1
mkdir -p "$out"
cd "$out"
ff() { ffmpeg -nostdin -v error -y "$@"; }

# 1.5 s + 37 frames at 44100 Hz: a length no codec's block size divides.
sig="0.4*sin(2*PI*440*t)+0.1*(2*random(0)-1)|0.4*sin(2*PI*660*t)+0.1*(2*random(1)-1)"
ff -f lavfi -i "aevalsrc=$sig:s=44100" -t 1.500839 -c:a pcm_s16le signal.wav
ff -i signal.wav -c:a flac signal.flac
ff -i signal.wav -c:a alac signal.alac.m4a
ff -i signal.wav -c:a libmp3lame -b:a 192k signal.mp3
ff -i signal.wav -c:a aac -b:a 192k signal.m4a
ff -i signal.wav -c:a libvorbis -q:a 6 signal.ogg
ff -i signal.wav -c:a libvorbis -q:a 6 -f ogg signal.oga
ff -i signal.wav -c:a aac -b:a 192k signal.aac

# Sample formats as WAV stores them.
ff -i signal.wav -c:a pcm_u8 format-u8.wav
ff -i signal.wav -c:a pcm_s24le format-s24.wav
ff -i signal.wav -c:a pcm_s32le format-s32.wav
ff -i signal.wav -c:a pcm_f32le format-f32.wav
ff -i signal.wav -c:a pcm_f64le format-f64.wav

# Layouts, each channel its own sine.
ff -f lavfi -i "aevalsrc=0.5*sin(2*PI*300*t):s=44100:d=0.5" -c:a pcm_s16le mono.wav
ff -f lavfi -i "aevalsrc=0.3*sin(2*PI*200*t)|0.3*sin(2*PI*300*t)|0.3*sin(2*PI*400*t)|0.3*sin(2*PI*50*t)|0.3*sin(2*PI*600*t)|0.3*sin(2*PI*700*t):s=44100:d=0.5:c=5.1" -c:a pcm_s16le surround51.wav
ff -f lavfi -i "aevalsrc=0.3*sin(2*PI*200*t)|0.3*sin(2*PI*300*t)|0.3*sin(2*PI*600*t)|0.3*sin(2*PI*700*t):s=44100:d=0.5:c=quad" -c:a pcm_s16le quad.wav
for f in mono surround51 quad; do ff -i $f.wav -c:a flac $f.flac; done

# 40 s for seeking into the middle of a packet.
ff -f lavfi -i "aevalsrc=$sig:s=44100" -t 40 -c:a pcm_s16le long.wav
ff -i long.wav -c:a flac long.flac

# Broken and unusable files.
: > empty.mp3
printf 'This is a text file, not audio.\n%.0s' $(seq 1 200) > text.mp3
head -c $(( $(stat -c %s signal.flac) / 2 )) signal.flac > truncated.flac
ff -f lavfi -i "color=c=red:s=64x64:d=0.5" -c:v mpeg4 video-only.mp4
touch media-ready
