// TEMPORARY: replaced by the library split
// mDownloadSong, mDownloadPlaylist, mListDownloaded, mIsDownloaded over the library's own bindings, which
// still start a thread of their own and deliver with two arguments. The job waits for that thread's final
// payload and passes its progress reports on as progress; a stop ends the wait (the transfer itself goes on
// to its end, delivering nowhere).
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "bindings.h"
#include "downloads.h"

namespace {

// What the library's thread and the waiting job share.
struct LibraryDelivery {
    std::mutex mutex;
    std::condition_variable_any settled;
    JobContext* job = nullptr;         // guarded by mutex; null once the job has stopped waiting
    std::optional<std::string> final;  // guarded by mutex
};

// A progress report: an object with "done" and neither "ok" nor "error".
bool isProgress(const std::string& payload) {
    auto parsed = jsonParse(payload);
    return parsed && parsed->is_object() && parsed->contains("done") && !parsed->contains("ok") &&
           !parsed->contains("error");
}

std::string awaitLibrary(JobContext& job, const std::function<void(DownloadDelivery)>& begin) {
    auto shared = std::make_shared<LibraryDelivery>();
    shared->job = &job;
    begin([shared](const std::string&, const std::string& payload) {
        std::lock_guard lock(shared->mutex);
        if (shared->final) return;
        if (isProgress(payload)) {
            if (shared->job != nullptr) shared->job->progress(payload);
            return;
        }
        shared->final = payload;
        shared->settled.notify_all();
    });
    std::unique_lock lock(shared->mutex);
    shared->settled.wait(lock, job.stopToken(), [&] { return shared->final.has_value(); });
    shared->job = nullptr;
    // After a stop the runner delivers nothing, so what is returned then goes nowhere.
    return shared->final.value_or(std::string());
}

std::string cannotStartDownload(const std::string& reason) {
    return errorJSON(Error{"couldn't start the download: " + reason});
}

}  // namespace

std::vector<Binding> downloadBindings(BridgeContext& context) {
    return {
        asyncBinding(
            context, "mDownloadSong", 2,
            [](const BindingArgs& a, JobContext& job) {
                return awaitLibrary(
                    job, [&](DownloadDelivery d) { bridgeDownloadSong(a[0], a[1], std::move(d)); });
            },
            cannotStartDownload),
        asyncBinding(
            context, "mDownloadPlaylist", 2,
            [](const BindingArgs& a, JobContext& job) {
                return awaitLibrary(
                    job, [&](DownloadDelivery d) { bridgeDownloadPlaylist(a[0], a[1], std::move(d)); });
            },
            cannotStartDownload),
        quickBinding("mListDownloaded", 0,
                     [](const BindingArgs&) { return JsonRecord(bridgeListDownloaded()); }),
        quickBinding("mIsDownloaded", 1,
                     [](const BindingArgs& a) { return JsonRecord(bridgeIsDownloaded(a[0])); }),
    };
}
