#pragma once
// Lets one thread give up another's stream open: cancel() sets the flag and runs the hooks the
// open's parts (a download, a demuxer's interrupt flag) registered, so blocking waits end at
// once instead of at the server's pace. Any thread.
#include <atomic>
#include <functional>
#include <map>
#include <mutex>

namespace audio {

class CancelToken {
public:
    bool cancelled() const { return cancelled_.load(); }
    void cancel()
    {
        std::lock_guard lock(mutex_);
        cancelled_.store(true);
        for (auto& [id, hook] : hooks_)
            hook();
    }
    // `hook` runs at cancel(), or here at once when that has happened. Remove it before what it
    // touches goes away; remove() waits for a cancel() that is running it.
    int add(std::function<void()> hook)
    {
        std::lock_guard lock(mutex_);
        if (cancelled_.load()) {
            hook();
            return 0;
        }
        hooks_[++next_] = std::move(hook);
        return next_;
    }
    void remove(int id)
    {
        std::lock_guard lock(mutex_);
        hooks_.erase(id);
    }

private:
    std::mutex mutex_;
    std::atomic<bool> cancelled_{false};
    std::map<int, std::function<void()>> hooks_;
    int next_ = 0;
};

// Holds a hook for the length of a scope.
class CancelHook {
public:
    CancelHook(CancelToken* token, std::function<void()> hook) : token_(token)
    {
        if (token_)
            id_ = token_->add(std::move(hook));
    }
    ~CancelHook()
    {
        if (token_ && id_)
            token_->remove(id_);
    }
    CancelHook(const CancelHook&) = delete;
    CancelHook& operator=(const CancelHook&) = delete;

private:
    CancelToken* token_;
    int id_ = 0;
};

}  // namespace audio
