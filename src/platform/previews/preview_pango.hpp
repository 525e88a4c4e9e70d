#pragma once
// Pango, opened on first use (foundation/opened_library.hpp): a process that
// lays out no page and draws no specimen never loads Pango, HarfBuzz or
// fontconfig's settings. Calls read as Pango's own, through the table:
//   previewPango()->pango_layout_new(context)
//   previewPango() => nullptr when Pango cannot be opened; nothing is drawn

#include "foundation/opened_library.hpp"

#include <pango/pangocairo.h>

namespace welmo::detail {

#define WELMO_PREVIEW_PANGO_FUNCTIONS(F) \
    F(pango_attr_background_new) F(pango_attr_font_desc_new) F(pango_attr_foreground_new)                            \
    F(pango_attr_list_insert) F(pango_attr_list_new) F(pango_attr_list_unref) F(pango_attr_shape_new_with_data)      \
    F(pango_attr_strikethrough_new) F(pango_attr_underline_new) F(pango_cairo_context_set_font_options)              \
    F(pango_cairo_context_set_resolution) F(pango_cairo_create_context) F(pango_cairo_create_layout)                 \
    F(pango_cairo_show_layout) F(pango_cairo_show_layout_line) F(pango_font_description_free)                        \
    F(pango_font_description_from_string) F(pango_font_description_new)                                              \
    F(pango_font_description_set_absolute_size) F(pango_font_description_set_family)                                 \
    F(pango_font_description_set_size) F(pango_font_description_set_style) F(pango_font_description_set_weight)      \
    F(pango_layout_get_iter) F(pango_layout_get_pixel_size) F(pango_layout_index_to_pos)                             \
    F(pango_layout_iter_free) F(pango_layout_iter_get_baseline) F(pango_layout_iter_get_line_extents)                \
    F(pango_layout_iter_get_line_readonly) F(pango_layout_iter_next_line) F(pango_layout_new)                        \
    F(pango_layout_set_alignment) F(pango_layout_set_attributes) F(pango_layout_set_ellipsize)                       \
    F(pango_layout_set_font_description) F(pango_layout_set_indent) F(pango_layout_set_justify)                      \
    F(pango_layout_set_text) F(pango_layout_set_width) F(pango_layout_set_wrap)                                     

struct PreviewPango {
    WELMO_PREVIEW_PANGO_FUNCTIONS(WELMO_LIBRARY_FUNCTION)
};

const PreviewPango* previewPango();

} // namespace welmo::detail
