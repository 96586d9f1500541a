// ResponseResult::parse on any service answer: input byte 0 picks the
// transport code (200 most of the time), the rest is the body.

#include "fuzzsupport.h"
#include "http-helper.h"

#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzzsupport::initQt(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    static const int codes[] = {0, 204, 301, 404, 502, -1};
    const int transport = data[0] < 0xF0 ? 200 : codes[data[0] % 6];
    const qRequest::ResponseResult r =
        qRequest::ResponseResult::parse(transport, fuzzsupport::bytes(data + 1, size - 1));

    // Only an answer that said "code" 0 over a 200 is a success; a failed
    // transport keeps its own code (even 0) and is never one.
    if (transport == 200 ? r.ok != (r.code == 0) : (r.ok || r.code != transport || r.info.isEmpty()))
        std::abort();
    if (!r.ok && r.data.isUndefined())
        std::abort();
    if (r.errorText().isEmpty())
        std::abort();
    return 0;
}
