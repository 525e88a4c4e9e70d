#include "confined_jobs.hpp"

#include "broker.hpp"
#include "info_command.hpp"

#include "welmo/platform/ipc/wire.hpp"

#include <fcntl.h>

namespace welmo::cli {

GVariant* answerWorkerRequest(const std::string& method, GVariant* parameters, const GVariantType* replyType)
{
    if (method == "Describe" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(s)"))) {
        const gchar* path = nullptr;
        g_variant_get(parameters, "(&s)", &path);
        return variantWithObject(describeImageFile(NSString::fromUTF8(path)), replyType);
    }
    return answerHelperRequest(method, parameters, replyType);
}

workers::VariantRef ConfinedReader::call(const char* method, const char* replyType, GVariant* parameters,
                                         const std::string& path)
{
    workers::WorkerRequest request { method, replyType, workers::VariantRef(parameters), path,
                                     workers::Descriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)),
                                     {} };
    if (!request.file)
        return {};
    if (!m_worker)
        m_worker = workers::WorkerProcess::start({ "/proc/self/exe", "--worker" });
    if (!m_worker)
        return {};
    workers::VariantRef reply = m_worker->call(std::move(request), 0);
    if (!m_worker->isReady())
        m_worker.reset();
    return reply;
}

} // namespace welmo::cli
