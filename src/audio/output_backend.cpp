#include "audio/output_backend.h"
