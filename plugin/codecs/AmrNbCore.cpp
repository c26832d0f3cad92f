#include "AmrNbCore.h"

#include <opencore-amrnb/interf_dec.h>
#include <opencore-amrnb/interf_enc.h>

static_assert ((int) AmrNb::Mode::kbps4_75 == MR475 && (int) AmrNb::Mode::kbps12_2 == MR122,
               "the core's modes are the library's, in its order");

const AmrLibraryCalls AmrNb::calls {
    [] { return Encoder_Interface_init (0); }, // 0: no discontinuous transmission
    Encoder_Interface_exit,
    Decoder_Interface_init,
    Decoder_Interface_exit,
    [] (void* encoder, int mode, const int16_t* input, unsigned char* packet) {
        // The last argument, 0, leaves the choice of speech or silence frames to the encoder,
        // which without discontinuous transmission always codes speech.
        return Encoder_Interface_Encode (encoder, static_cast<::Mode> (mode), input, packet, 0);
    },
    [] (void* decoder, const unsigned char* packet, int16_t* output, bool bad) {
        Decoder_Interface_Decode (decoder, packet, output, bad ? 1 : 0);
    },
};
