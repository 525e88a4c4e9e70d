#pragma once
// The heavy format and text libraries, opened on first use
// (foundation/opened_library.hpp). A process that makes a JPEG's or a PNG's
// thumbnail never loads libtiff (and its codecs: LERC, JBIG, zstd,
// libdeflate), poppler, librsvg, Pango (and with it HarfBuzz and
// fontconfig's settings), libheif, libjxl, OpenJPEG, LibRaw, OpenEXR or
// libXpm: the codec registry and the document readers hand a file to its
// reader alone, and that reader opens its library with dlopen, by the soname
// the build was made against, the first time it runs. A confined worker may
// open them as well: reading the system's libraries and mapping them is
// within its policy.
//
//   poppler()   => the table, every function resolved
//   poppler()   => nullptr when libpoppler-glib cannot be opened or lacks
//                  one of them; the reader then answers nil
//
// Calls read as the library's own, through the table:
//   poppler()->poppler_document_get_n_pages(document)

#include "../../foundation/opened_library.hpp"

#include <jxl/decode.h>
#include <libheif/heif.h>
#include <libraw/libraw.h>
#include <librsvg/rsvg.h>
#include <openexr.h>
#include <openjpeg.h>
#include <pango/pangocairo.h>
#include <poppler.h>
#include <tiffio.h>
#include <X11/xpm.h>

namespace welmo::libraries {

#define WELMO_LIBTIFF_FUNCTIONS(F)                                                                                    \
    F(TIFFClientOpenExt) F(TIFFClose) F(TIFFComputeStrip) F(TIFFComputeTile) F(TIFFDefaultStripSize)                  \
    F(TIFFGetField) F(TIFFGetFieldDefaulted) F(TIFFGetStrileByteCount) F(TIFFGetStrileOffset)                         \
    F(TIFFIsCODECConfigured) F(TIFFIsTiled) F(TIFFNumberOfStrips) F(TIFFNumberOfTiles) F(TIFFOpenOptionsAlloc)        \
    F(TIFFOpenOptionsFree) F(TIFFOpenOptionsSetErrorHandlerExtR) F(TIFFOpenOptionsSetMaxSingleMemAlloc)               \
    F(TIFFOpenOptionsSetWarningHandlerExtR) F(TIFFRGBAImageOK) F(TIFFReadDirectory) F(TIFFReadEncodedStrip)           \
    F(TIFFReadEncodedTile) F(TIFFReadRGBAImageOriented) F(TIFFReadScanline) F(TIFFScanlineSize)                       \
    F(TIFFSetDirectory) F(TIFFSetErrorHandler) F(TIFFSetField) F(TIFFSetWarningHandler) F(TIFFTileRowSize)            \
    F(TIFFTileSize) F(TIFFTileSize64) F(TIFFScanlineSize64) F(TIFFWriteDirectory) F(TIFFWriteEncodedStrip)

#define WELMO_POPPLER_FUNCTIONS(F)                                                                                    \
    F(poppler_document_new_from_bytes) F(poppler_document_get_n_pages) F(poppler_document_get_page)                  \
    F(poppler_page_get_size) F(poppler_page_get_crop_box) F(poppler_page_render)

#define WELMO_LIBRSVG_FUNCTIONS(F)                                                                                    \
    F(rsvg_handle_new_from_data) F(rsvg_handle_new_from_file) F(rsvg_handle_set_dpi)                                 \
    F(rsvg_handle_get_intrinsic_size_in_pixels) F(rsvg_handle_get_intrinsic_dimensions)                               \
    F(rsvg_handle_render_document)

#define WELMO_PANGO_FUNCTIONS(F)                                                                                      \
    F(pango_cairo_font_map_get_default) F(pango_cairo_create_context) F(pango_cairo_context_set_resolution)           \
    F(pango_cairo_update_context) F(pango_cairo_show_layout) F(pango_font_map_create_context)                         \
    F(pango_font_map_load_font) F(pango_context_get_font_map) F(pango_font_describe) F(pango_font_description_new)    \
    F(pango_font_description_free) F(pango_font_description_set_family) F(pango_font_description_get_family)          \
    F(pango_font_description_set_absolute_size) F(pango_layout_new) F(pango_layout_set_font_description)              \
    F(pango_layout_set_text) F(pango_layout_get_extents) F(pango_layout_context_changed)

#define WELMO_LIBHEIF_FUNCTIONS(F)                                                                                    \
    F(heif_context_alloc) F(heif_context_free) F(heif_context_read_from_memory_without_copy)                         \
    F(heif_context_set_max_decoding_threads) F(heif_context_get_primary_image_handle) F(heif_decode_image)            \
    F(heif_decoding_options_alloc) F(heif_decoding_options_free) F(heif_image_get_bits_per_pixel)                     \
    F(heif_image_get_width) F(heif_image_get_height) F(heif_image_get_nclx_color_profile)                             \
    F(heif_image_get_plane_readonly) F(heif_image_release) F(heif_image_handle_get_width)                             \
    F(heif_image_handle_get_height) F(heif_image_handle_get_nclx_color_profile)                                       \
    F(heif_image_handle_get_raw_color_profile) F(heif_image_handle_get_raw_color_profile_size)                        \
    F(heif_image_handle_has_alpha_channel) F(heif_image_handle_is_premultiplied_alpha) F(heif_image_handle_release)    \
    F(heif_nclx_color_profile_free)

#define WELMO_LIBJXL_FUNCTIONS(F)                                                                                     \
    F(JxlDecoderCreate) F(JxlDecoderDestroy) F(JxlDecoderSubscribeEvents)                       \
    F(JxlDecoderSetKeepOrientation) F(JxlDecoderSetInput) F(JxlDecoderCloseInput) F(JxlDecoderProcessInput)          \
    F(JxlDecoderGetBasicInfo) F(JxlDecoderSetPreferredColorProfile) F(JxlDecoderGetColorAsEncodedProfile)             \
    F(JxlDecoderGetICCProfileSize) F(JxlDecoderGetColorAsICCProfile) F(JxlDecoderImageOutBufferSize)                  \
    F(JxlDecoderSetImageOutBuffer)

#define WELMO_OPENJPEG_FUNCTIONS(F)                                                                                   \
    F(opj_create_decompress) F(opj_create_compress) F(opj_destroy_codec) F(opj_set_default_decoder_parameters)       \
    F(opj_set_default_encoder_parameters) F(opj_setup_decoder) F(opj_setup_encoder) F(opj_decoder_set_strict_mode)    \
    F(opj_set_error_handler) F(opj_set_warning_handler) F(opj_set_info_handler) F(opj_read_header) F(opj_decode)      \
    F(opj_end_decompress) F(opj_start_compress) F(opj_encode) F(opj_end_compress) F(opj_get_cstr_info)                \
    F(opj_destroy_cstr_info) F(opj_image_create) F(opj_image_destroy) F(opj_stream_create) F(opj_stream_destroy)      \
    F(opj_stream_set_read_function) F(opj_stream_set_write_function) F(opj_stream_set_skip_function)                  \
    F(opj_stream_set_seek_function) F(opj_stream_set_user_data) F(opj_stream_set_user_data_length)

// LibRaw's thread-safe build (libraw_r), through its C API.
#define WELMO_LIBRAW_FUNCTIONS(F)                                                                                     \
    F(libraw_init) F(libraw_open_buffer) F(libraw_adjust_sizes_info_only) F(libraw_unpack) F(libraw_unpack_thumb)    \
    F(libraw_dcraw_process) F(libraw_dcraw_make_mem_image) F(libraw_dcraw_make_mem_thumb) F(libraw_dcraw_clear_mem)  \
    F(libraw_set_dataerror_handler) F(libraw_close)

// OpenEXR's C library (OpenEXRCore): reading only.
#define WELMO_OPENEXR_FUNCTIONS(F)                                                                                    \
    F(exr_start_read) F(exr_finish) F(exr_get_count) F(exr_get_storage) F(exr_get_data_window)                       \
    F(exr_get_display_window) F(exr_get_channels) F(exr_get_scanlines_per_chunk) F(exr_get_tile_descriptor)          \
    F(exr_get_tile_sizes) F(exr_read_scanline_chunk_info) F(exr_read_tile_chunk_info) F(exr_decoding_initialize)     \
    F(exr_decoding_choose_default_routines) F(exr_decoding_update) F(exr_decoding_run) F(exr_decoding_destroy)

#define WELMO_LIBXPM_FUNCTIONS(F) F(XpmCreateXpmImageFromBuffer) F(XpmFreeXpmImage) F(XpmFreeXpmInfo)

struct Libtiff {
    WELMO_LIBTIFF_FUNCTIONS(WELMO_LIBRARY_FUNCTION)
};
struct Poppler {
    WELMO_POPPLER_FUNCTIONS(WELMO_LIBRARY_FUNCTION)
};
struct Librsvg {
    WELMO_LIBRSVG_FUNCTIONS(WELMO_LIBRARY_FUNCTION)
};
struct Pango {
    WELMO_PANGO_FUNCTIONS(WELMO_LIBRARY_FUNCTION)
};
struct Libheif {
    WELMO_LIBHEIF_FUNCTIONS(WELMO_LIBRARY_FUNCTION)
};
struct Libjxl {
    WELMO_LIBJXL_FUNCTIONS(WELMO_LIBRARY_FUNCTION)
};
struct OpenJPEG {
    WELMO_OPENJPEG_FUNCTIONS(WELMO_LIBRARY_FUNCTION)
};
struct Libxpm {
    WELMO_LIBXPM_FUNCTIONS(WELMO_LIBRARY_FUNCTION)
};
struct Libraw {
    WELMO_LIBRAW_FUNCTIONS(WELMO_LIBRARY_FUNCTION)
};
struct OpenEXRCore {
    WELMO_OPENEXR_FUNCTIONS(WELMO_LIBRARY_FUNCTION)
};

// Each opened on its first call, from any thread; nullptr for good when it
// cannot be.
const Libtiff* libtiff();
const Poppler* poppler();
const Librsvg* librsvg();
const Pango* pango();
const Libheif* libheif();
const Libjxl* libjxl();
const OpenJPEG* openjpeg();
const Libxpm* libxpm();
const Libraw* libraw();
const OpenEXRCore* openexr();

} // namespace welmo::libraries
