#include "confined_jobs.hpp"

#include "broker.hpp"

namespace welmo::cli {

GVariant* answerWorkerRequest(const std::string& method, GVariant* parameters, const GVariantType* replyType)
{
    return answerHelperRequest(method, parameters, replyType);
}

} // namespace welmo::cli
