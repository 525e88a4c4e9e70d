#include "confined_jobs.hpp"

#include "broker.hpp"
#include "info_command.hpp"
#include "refusals.hpp"

#include "welmo/platform/foundation/path_utilities.hpp"
#include "welmo/platform/ipc/wire.hpp"

#include <fcntl.h>

#include <cerrno>

namespace welmo::cli {

GVariant* answerWorkerRequest(const std::string& method, GVariant* parameters, const GVariantType* replyType)
{
    if (method == "Refusal" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ay)"))) {
        const gchar* path = nullptr;
        g_variant_get(parameters, "(^&ay)", &path);
        const ImageFileRefusal refusal = refusalOfImageFile(stringWithFileSystemRepresentation(path));
        return g_variant_new("(yyitt)", guchar(refusal.reason), guchar(refusal.damage), gint32(refusal.error),
                             guint64(refusal.pixelsWide), guint64(refusal.pixelsHigh));
    }
    if (method == "Describe" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ay)"))) {
        const gchar* path = nullptr;
        g_variant_get(parameters, "(^&ay)", &path);
        return variantWithObject(describeImageFile(stringWithFileSystemRepresentation(path)), replyType);
    }
    return answerHelperRequest(method, parameters, replyType);
}

workers::VariantRef ConfinedReader::call(const char* method, const char* replyType, GVariant* parameters,
                                         const std::string& path)
{
    workers::VariantRef owned(parameters);
    // The worker first: one in place is this process, which must not hold
    // the file before it has confined itself.
    if (!m_worker && !(m_kind == Kind::InPlace && m_started)) {
        m_worker = m_kind == Kind::InPlace ? workers::WorkerProcess::startInPlace(answerWorkerRequest)
                                           : workers::WorkerProcess::start({ "/proc/self/exe", "--worker" });
        m_started = true;
    }
    workers::WorkerRequest request { method, replyType, std::move(owned), path,
                                     workers::Descriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)),
                                     {} };
    m_openError = request.file ? 0 : errno;
    if (!request.file || !m_worker)
        return {};
    workers::VariantRef reply = m_worker->call(std::move(request), 0);
    if (!m_worker->isReady())
        m_worker.reset();
    return reply;
}

std::string refusalTextOfFile(ConfinedReader& reader, const std::string& path)
{
    const workers::VariantRef reply = reader.call("Refusal", "(yyitt)", g_variant_new("(^ay)", path.c_str()), path);
    ImageFileRefusal refusal;
    if (!reply) {
        if (!reader.openError())
            return "the reader gave up";
        refusal.reason = ImageFileRefusal::Reason::CannotOpen;
        refusal.error = reader.openError();
        return refusalText(refusal);
    }
    guchar reason = 0, damage = 0;
    gint32 error = 0;
    guint64 wide = 0, high = 0;
    g_variant_get(reply.get(), "(yyitt)", &reason, &damage, &error, &wide, &high);
    // A worker's values are held to the ones there are.
    refusal.reason = reason <= guchar(ImageFileRefusal::Reason::Damaged) ? ImageFileRefusal::Reason(reason)
                                                                          : ImageFileRefusal::Reason::NotAnImage;
    refusal.damage = damage <= guchar(ImageFileRefusal::Damage::Pixels) ? ImageFileRefusal::Damage(damage)
                                                                        : ImageFileRefusal::Damage::None;
    refusal.error = error;
    refusal.pixelsWide = wide;
    refusal.pixelsHigh = high;
    return refusalText(refusal);
}

} // namespace welmo::cli
