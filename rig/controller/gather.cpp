/*
 * Fetches each job's picture to a randomly named file in the shot's folder, hashes what landed on
 * disk, and gives it its final name when hash and size agree. GatherPictures makes the folder,
 * then lets a bounded set of threads draw job indexes from one shared counter and run GatherOne on
 * them. A failure is recorded in that job's own result and the other jobs carry on.
 */
#include "rig/controller/gather.h"

#include "common/narrow_path.h"
#include "common/publish_file.h"
#include "rig/controller/picture_fetch.h"
#include "rig/sha256.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <random>
#include <thread>

namespace quenby::rig::controller {
namespace {

// A picture claimed larger than this is not a picture.
constexpr std::uint64_t kLargestPicture = 1ULL << 30;

std::string RandomHex() {
    std::random_device random;
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (int i = 0; i < 12; ++i) hex.push_back(kDigits[random() % 16]);
    return hex;
}

// Each early return leaves `ok` false with a reason in `error`. The steps from hashing on remove
// the partial file before they return, so a refused picture leaves nothing behind.
Gathered GatherOne(const GatherJob& job, const std::string& folder, const GatherLimits& limits) {
    Gathered gathered;
    PictureAddress address;
    if (!PictureAt(job.picturesUrl, job.url, PictureTrust{limits.caFile, job.node}, &address, &gathered.error))
        return gathered;
    if (job.token.empty()) {
        gathered.error = "the credentials have no picture token for " + job.node;
        return gathered;
    }
    const std::string name = job.node + ".jpg";
    const std::string final = common::JoinPath(folder, name);
    // Beside its name, so that taking the name is one rename on one file system.
    const std::string partial = common::JoinPath(folder, "." + name + "-" + RandomHex());
    // A size of 0 means the node gave none: the ceiling is then kLargestPicture alone, and the
    // size comparison below is skipped. A job of 5000000 bytes may fetch at most 5000000.
    std::uint64_t limit = job.size > 0 ? std::min(job.size, kLargestPicture) : kLargestPicture;
    Fetched fetched = FetchToFile(address, job.token, partial, limit, limits.timeoutMs);
    if (!fetched.ok) {
        gathered.error = fetched.error;
        return gathered;
    }
    std::string sha256;
    std::uint64_t hashed = 0;
    if (!Sha256File(partial, &sha256, &hashed, &gathered.error)) {
        common::RemoveFile(partial);
        return gathered;
    }
    if (sha256 != job.sha256 || (job.size > 0 && hashed != job.size)) {
        common::RemoveFile(partial);
        gathered.error = "the picture fetched is not the one the node saved (SHA-256 " + sha256.substr(0, 12) +
                         "..., the node said " + job.sha256.substr(0, 12) + "...): not kept";
        return gathered;
    }
    common::PublishResult published = common::MoveOver(partial, final, "." + name);
    if (published.status != common::PublishStatus::Done) {
        common::RemoveFile(partial);
        gathered.error = published.words.empty() ? "cannot put it at " + final : published.words;
        return gathered;
    }
    gathered.ok = true;
    gathered.path = final;
    return gathered;
}

}  // namespace

std::vector<Gathered> GatherPictures(const std::vector<GatherJob>& jobs, const std::string& dir,
                                     const std::string& shot, const GatherLimits& limits) {
    std::vector<Gathered> results(jobs.size());
    // With no jobs the folder is not created either.
    if (jobs.empty()) return results;
    const std::string folder = common::JoinPath(dir, shot);
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(folder), error);
    if (error) {
        for (Gathered& result : results) result.error = "cannot make " + folder + ": " + error.message();
        return results;
    }
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        // `next++` on the atomic hands each index to one worker. Workers write to different
        // elements of a vector that never changes size, so the results need no lock and keep the
        // order of the jobs.
        for (std::size_t i = next++; i < jobs.size(); i = next++) results[i] = GatherOne(jobs[i], folder, limits);
    };
    // The calling thread is one of the workers, so one thread fewer is started: 3 jobs with atOnce
    // 8 give 3 workers and 2 threads. An atOnce of 0 or less counts as 1.
    std::size_t workers = std::min<std::size_t>(jobs.size(), static_cast<std::size_t>(std::max(limits.atOnce, 1)));
    std::vector<std::thread> threads;
    for (std::size_t i = 1; i < workers; ++i) threads.emplace_back(work);
    work();
    for (std::thread& thread : threads) thread.join();
    return results;
}

}  // namespace quenby::rig::controller
