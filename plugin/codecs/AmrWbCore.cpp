/*
 * Binds the AMR-WB calls: vo-amrwbenc creates, runs and destroys the encoder, opencore-amrwb the
 * decoder, and the mode number passes through unchanged.
 */
#include "AmrWbCore.h"

#include <opencore-amrwb/dec_if.h>
#include <vo-amrwbenc/enc_if.h>

const AmrLibraryCalls AmrWb::calls {
    E_IF_init,
    E_IF_exit,
    D_IF_init,
    D_IF_exit,
    [] (void* encoder, int mode, const int16_t* input, unsigned char* packet) {
        // The last argument, 0: no discontinuous transmission.
        return E_IF_encode (encoder, mode, input, packet, 0);
    },
    [] (void* decoder, const unsigned char* packet, int16_t* output, bool bad) {
        D_IF_decode (decoder, packet, output, bad ? 1 : 0);
    },
};
