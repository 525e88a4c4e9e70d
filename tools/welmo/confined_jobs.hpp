#pragma once
// The work that the batch commands hand to confined workers, one worker per
// job slot, and the worker's side of it: a file's contents are read only by
// a worker of this program, confined as the helper's workers are.

#include "workers/workers.hpp"

#include <glib.h>

#include <memory>
#include <string>

namespace welmo::cli {

// What a worker of this program answers: every request a helper's worker
// answers ("Thumbnail" among them), and
//   "Describe"  (ay path) => a{sv}: size, representations, lines (the text
//                            form); nil for no image
//   "Refusal"   (ay path) => (yyitt): why the file gives no image, the fields
//                            of ImageFileRefusal in order
// where a path is the file name's bytes, ended by a NUL.
GVariant* answerWorkerRequest(const std::string& method, GVariant* parameters, const GVariantType* replyType);

// A job slot's worker, started on first use and again after one has ended;
// or, for a command that reads one file, this very process made the worker
// of its own requests on first use (WorkerProcess::startInPlace: from then
// on the caller runs on as the unconfined porter, and once that worker has
// ended every call answers null).
class ConfinedReader {
public:
    enum class Kind { Pooled, InPlace };
    explicit ConfinedReader(Kind kind = Kind::Pooled) : m_kind(kind) {}

    // The worker's reply to the method for the file at path (parameters, a
    // new or floating tuple, are taken); null for nil, when the file cannot
    // be opened (openError() then tells why), and when the worker ends
    // before it answers.
    workers::VariantRef call(const char* method, const char* replyType, GVariant* parameters, const std::string& path);
    int openError() const { return m_openError; }

private:
    Kind m_kind;
    std::unique_ptr<workers::WorkerProcess> m_worker;
    bool m_started = false;
    int m_openError = 0;
};

// The line that says why the file at path gives no image (refusals.hpp),
// found out by the reader's worker; "the reader gave up" when the worker
// ended without an answer.
std::string refusalTextOfFile(ConfinedReader& reader, const std::string& path);

} // namespace welmo::cli
