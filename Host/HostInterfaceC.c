/* Keeps the host interface a plain C header: a host written in C includes it as is. */
#include "HostInterface.h"

_Static_assert(sizeof(PF_Pixel8) == 4 && sizeof(PF_Pixel16) == 8 && sizeof(PF_PixelFloat) == 16,
               "pixels are packed ARGB");
_Static_assert(sizeof(((PF_OutData*)0)->return_msg) == 256, "room for the host's message");
