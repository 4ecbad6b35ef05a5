// SaveThread: the export's save step (saveSelectedNamespaces) on a thread of its own. Building
// documents that hold values of many megabytes (Base64 of a 16 MiB ByteString, a million
// Doubles as elements) and writing them takes most of a second; on the GTK main thread, which
// presents the frames of every window, that second would be a frozen window.
//
//     SaveThread saves;
//     auto stop = std::make_shared<std::atomic<bool>>(false);
//     saves.start(SaveJob{std::move(model), namespaces, stamp, folder, instances}, stop, post,
//                 [](ExportEnd end) { ... });    // runs from `post`, on the loop it posts to
//     stop->store(true);   // any time: nothing is written once the files' renames are not reached
//
// Threads: `start`, `wait` and the destructor belong to one owning thread. Saves run one at a
// time in the order started (each thread joins the one before it); `wait` and the destructor
// wait for the last.
// The job's model is the thread's alone from `start` on and is released there. `post` must be
// callable from any thread; `done` may run after the SaveThread is gone, so it guards itself.
// A thread that cannot be started leaves the save to run inside `start`, `done` still posted.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include <xq/types/date_time.hpp>

#include "model-export/export_notification.hpp"
#include "model-export/information_model.hpp"

namespace xq::torvan::model_export {

// What saveSelectedNamespaces takes, held for the thread.
struct SaveJob {
    std::unique_ptr<InformationModel> model;
    std::set<std::string> namespaces;
    xq::DateTime timestamp{0};
    std::string folder;
    bool includeInstances = false;
};

class SaveThread {
public:
    using PostFunction = std::function<void(std::function<void()>)>;

    SaveThread() = default;
    ~SaveThread();
    SaveThread(SaveThread const&) = delete;
    SaveThread& operator=(SaveThread const&) = delete;

    // Saves `job` once the save before it has ended, then posts `done` with how it ended. A
    // `stop` set before the files are renamed into place ends it as BadRequestCancelledByClient
    // with nothing written.
    void start(SaveJob job, std::shared_ptr<std::atomic<bool> const> stop, PostFunction post,
               std::function<void(ExportEnd)> done);
    // Returns once the saves started so far have ended (their `done` posted).
    void wait();

private:
    std::thread thread_;
};

}  // namespace xq::torvan::model_export
