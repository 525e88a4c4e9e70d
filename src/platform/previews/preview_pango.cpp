#include "preview_pango.hpp"

namespace welmo::detail {

WELMO_OPENED_LIBRARY(PreviewPango, previewPango, WELMO_PANGO_SONAME, WELMO_PREVIEW_PANGO_FUNCTIONS)

} // namespace welmo::detail
