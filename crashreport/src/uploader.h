#pragma once

#include "dsn.h"

#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace crashreport {

// Sends the pending reports of one directory to a collector on a background
// thread, deleting each report only after the collector accepted it.
class Uploader
{
public:
    Uploader(std::string pendingDir, Dsn dsn);
    ~Uploader();

    void start();
    // Aborts the pass and waits at most `maxWait` for the thread; a thread that
    // does not finish in time is left to end on its own.
    void stop(std::chrono::milliseconds maxWait);

private:
    struct Shared;
    static void run(std::shared_ptr<Shared> shared);

    std::shared_ptr<Shared> _shared;
    std::thread _thread;
};

} // namespace crashreport
