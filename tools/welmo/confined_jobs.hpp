#pragma once
// The work that the batch commands hand to confined workers, one worker per
// job slot, and the worker's side of it.

#include <glib.h>

#include <string>

namespace welmo::cli {

// What a worker of this program answers: the batch commands' jobs, and
// every request a helper's worker answers.
GVariant* answerWorkerRequest(const std::string& method, GVariant* parameters, const GVariantType* replyType);

} // namespace welmo::cli
