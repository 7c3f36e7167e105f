#include "decoder/decoder_session.h"
