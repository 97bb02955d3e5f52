// Sends arbitrary bytes as the multipart body of an upload (POST "/articles") and of a new
// avatar (PUT "/me/avatar"), signed in, through the server's own request processing: the
// multipart parser, the staged file, the PDF check, the quota. The first byte chooses the
// route; the boundary is fixed, so inputs can carry well-formed parts.

#include "server_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto& harness = fuzzharness::Harness::instance();
    if (size == 0) {
        return 0;
    }
    const std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
    const bool upload = data[0] % 2 == 0;
    const int status = harness.send(upload ? "POST" : "PUT", upload ? "/articles" : "/me/avatar",
                                    "multipart/form-data; boundary=sorvelfuzzboundary", body);
    fuzzharness::expectHandled(status, upload ? "upload" : "avatar");
    return 0;
}
