/*
 * Encodes 8-bit samples, held as one plane per component, into a JPEG 2000 file. WriteJPEG2000
 * cuts a single buffer into full-size planes, picks the colour space and passes them on to
 * WriteJPEG2000Components. That function does the encoding and can be called directly for
 * components of reduced size. Both return false on failure, when a partial file may remain.
 */
#pragma once
// Writes small JPEG 2000 pictures for tests through OpenJPEG's encoder.
#include <cstdint>
#include <string>
#include <vector>

#include <openjpeg.h>

namespace imagetest {

// One component: every step-th pixel across and down has a sample, ceil(size / step) of them.
struct Jpeg2000Component {
    // With step 2, a width of 5 needs (5 + 1) / 2 = 3 samples per row. It must be at least 1,
    // because it is used as a divisor.
    int step = 1;
    std::vector<uint8_t> samples;
};

// Lossless: a code stream (jp2 false) or a JP2 file.
inline bool WriteJPEG2000Components(const std::string& path, bool jp2, int width, int height,
                                    const std::vector<Jpeg2000Component>& components, OPJ_COLOR_SPACE space)
{
    opj_cparameters_t parameters;
    opj_set_default_encoder_parameters(&parameters);
    parameters.tcp_numlayers = 1;
    // A rate of 0 sets no size limit for the single layer, which keeps the coding lossless.
    parameters.tcp_rates[0] = 0;
    parameters.cp_disto_alloc = 1;
    // Three resolutions mean two halvings, which take a 4 x 4 picture down to 1 x 1.
    parameters.numresolution = 3;
    bool subsampled = false;
    std::vector<opj_image_cmptparm_t> parts(components.size());
    for (size_t i = 0; i < parts.size(); ++i) {
        const int step = components[i].step;
        subsampled = subsampled || step != 1;
        parts[i] = opj_image_cmptparm_t();
        parts[i].dx = parts[i].dy = static_cast<OPJ_UINT32>(step);
        parts[i].w = static_cast<OPJ_UINT32>((width + step - 1) / step);
        parts[i].h = static_cast<OPJ_UINT32>((height + step - 1) / step);
        parts[i].prec = 8;
        parts[i].sgnd = 0;
    }
    // The colour transform needs components of one size.
    parameters.tcp_mct = subsampled || components.size() < 3 ? 0 : 1;
    opj_image_t* image = opj_image_create(static_cast<OPJ_UINT32>(parts.size()), parts.data(), space);
    if (image == nullptr)
        return false;
    image->x0 = image->y0 = 0;
    // The image's extent is measured in full-size pixels, also when a component holds fewer
    // samples.
    image->x1 = static_cast<OPJ_UINT32>(width);
    image->y1 = static_cast<OPJ_UINT32>(height);
    for (size_t c = 0; c < components.size(); ++c) {
        const size_t count = size_t(parts[c].w) * parts[c].h;
        // Surplus samples are ignored; missing ones keep the value the new image came with.
        for (size_t i = 0; i < count && i < components[c].samples.size(); ++i)
            image->comps[c].data[i] = components[c].samples[i];
    }
    // With two or four components the last one is marked as alpha, over grey or RGB.
    if (components.size() == 4 || components.size() == 2)
        image->comps[components.size() - 1].alpha = 1;
    bool ok = false;
    opj_codec_t* codec = opj_create_compress(jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K);
    opj_stream_t* stream = nullptr;
    if (codec != nullptr && opj_setup_encoder(codec, &parameters, image)) {
        stream = opj_stream_create_default_file_stream(path.c_str(), OPJ_FALSE);
        // Each step runs only if the one before it succeeded, and the clean-up below runs either
        // way.
        ok = stream != nullptr && opj_start_compress(codec, image, stream) && opj_encode(codec, stream) &&
             opj_end_compress(codec, stream);
    }
    // Destroying the stream also closes the file, so the picture can be read once this function
    // returns.
    if (stream != nullptr)
        opj_stream_destroy(stream);
    if (codec != nullptr)
        opj_destroy_codec(codec);
    opj_image_destroy(image);
    return ok;
}

// planes: the components' full-size planes of width x height bytes, one after the other.
inline bool WriteJPEG2000(const std::string& path, bool jp2, int width, int height, int components,
                          const std::vector<uint8_t>& planes)
{
    const size_t plane = static_cast<size_t>(width) * height;
    std::vector<Jpeg2000Component> parts(static_cast<size_t>(components));
    // planes must hold components x width x height bytes. For 4 x 4, component 2 takes bytes 32 to
    // 47.
    for (size_t c = 0; c < parts.size(); ++c)
        parts[c].samples.assign(planes.begin() + c * plane, planes.begin() + (c + 1) * plane);
    return WriteJPEG2000Components(path, jp2, width, height, parts,
                                   components >= 3 ? OPJ_CLRSPC_SRGB : OPJ_CLRSPC_GRAY);
}

}  // namespace imagetest
