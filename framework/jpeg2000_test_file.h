#pragma once
// Writes small JPEG 2000 pictures for tests through OpenJPEG's encoder.
#include <cstdint>
#include <string>
#include <vector>

#include <openjpeg.h>

namespace imagetest {

// Lossless JPEG 2000: a code stream (jp2 false) or a JP2 file. samples: components planes of
// width x height bytes each, one after the other.
inline bool WriteJPEG2000(const std::string& path, bool jp2, int width, int height, int components,
                          const std::vector<uint8_t>& planes)
{
    opj_cparameters_t parameters;
    opj_set_default_encoder_parameters(&parameters);
    parameters.tcp_numlayers = 1;
    parameters.tcp_rates[0] = 0;
    parameters.cp_disto_alloc = 1;
    parameters.numresolution = 3;
    std::vector<opj_image_cmptparm_t> parts(static_cast<size_t>(components));
    for (auto& part : parts) {
        part = opj_image_cmptparm_t();
        part.dx = part.dy = 1;
        part.w = static_cast<OPJ_UINT32>(width);
        part.h = static_cast<OPJ_UINT32>(height);
        part.prec = 8;
        part.sgnd = 0;
    }
    opj_image_t* image = opj_image_create(static_cast<OPJ_UINT32>(components), parts.data(),
                                          components >= 3 ? OPJ_CLRSPC_SRGB : OPJ_CLRSPC_GRAY);
    if (image == nullptr)
        return false;
    image->x0 = image->y0 = 0;
    image->x1 = static_cast<OPJ_UINT32>(width);
    image->y1 = static_cast<OPJ_UINT32>(height);
    const size_t plane = static_cast<size_t>(width) * height;
    for (int c = 0; c < components; ++c)
        for (size_t i = 0; i < plane; ++i)
            image->comps[c].data[i] = planes[c * plane + i];
    if (components == 4 || components == 2)
        image->comps[components - 1].alpha = 1;
    bool ok = false;
    opj_codec_t* codec = opj_create_compress(jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K);
    opj_stream_t* stream = nullptr;
    if (codec != nullptr && opj_setup_encoder(codec, &parameters, image)) {
        stream = opj_stream_create_default_file_stream(path.c_str(), OPJ_FALSE);
        ok = stream != nullptr && opj_start_compress(codec, image, stream) && opj_encode(codec, stream) &&
             opj_end_compress(codec, stream);
    }
    if (stream != nullptr)
        opj_stream_destroy(stream);
    if (codec != nullptr)
        opj_destroy_codec(codec);
    opj_image_destroy(image);
    return ok;
}

}  // namespace imagetest
