#include "internal/vrs/message.h"
