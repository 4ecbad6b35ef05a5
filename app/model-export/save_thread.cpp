#include "model-export/save_thread.hpp"

#include <utility>

#include "support/caught.hpp"

namespace xq::torvan::model_export {
namespace {

struct SaveWork {
    SaveJob job;
    std::shared_ptr<std::atomic<bool> const> stop;
    SaveThread::PostFunction post;
    std::function<void(ExportEnd)> done;
};

void runSave(SaveWork& work) {
    ExportEnd end;
    if (work.job.model)
        end = saveSelectedNamespaces(*work.job.model, work.job.namespaces, work.job.timestamp, work.job.folder,
                                     work.job.includeInstances, work.stop.get());
    else
        end.status = xq::StatusCode(UA_STATUSCODE_BADINVALIDARGUMENT);
    // Tens of thousands of records and the large values go here, not in a turn of the loop.
    work.job.model.reset();
    try {
        work.post([done = std::move(work.done), end = std::move(end)]() mutable { done(std::move(end)); });
    } catch (...) {
        logCaught("SaveThread: posting how a save ended");
    }
}

}  // namespace

SaveThread::~SaveThread() { wait(); }

void SaveThread::wait() {
    if (thread_.joinable()) thread_.join();
}

void SaveThread::start(SaveJob job, std::shared_ptr<std::atomic<bool> const> stop, PostFunction post,
                       std::function<void(ExportEnd)> done) {
    // Shared with the thread, so that a thread that cannot be started leaves the work here.
    auto work = std::make_shared<SaveWork>(SaveWork{std::move(job), std::move(stop), std::move(post), std::move(done)});
    // Held by the new thread and here: a thread that cannot be started leaves the one before it
    // to be joined here, not to a destructor that would end the program.
    auto previous = std::make_shared<std::thread>(std::move(thread_));
    try {
        thread_ = std::thread([previous, work] {
            if (previous->joinable()) previous->join();
            runSave(*work);
        });
    } catch (...) {
        logCaught("SaveThread: starting a save's thread");
        if (previous->joinable()) previous->join();
        runSave(*work);
    }
}

}  // namespace xq::torvan::model_export
