#pragma once
// While a PermissionsBite lives, file permissions bite the calling thread as they would an
// ordinary user, also when the tests run as root: CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH leave
// the thread's effective set, and access() stops borrowing them back from the permitted set
// (SECBIT_NO_SETUID_FIXUP). Both come back when it ends. Capabilities are per thread on Linux, so
// only the test's own (main) thread is affected. Not root: nothing to do, permissions bite.
#include <linux/capability.h>
#include <linux/securebits.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

class PermissionsBite {
public:
    PermissionsBite()
    {
        if (geteuid() != 0) {
            active_ = true;
            return;
        }
        bits_ = prctl(PR_GET_SECUREBITS);
        if (bits_ < 0 || prctl(PR_SET_SECUREBITS, bits_ | SECBIT_NO_SETUID_FIXUP) != 0)
            return;
        bitsChanged_ = true;
        if (syscall(SYS_capget, &header_, saved_) != 0)
            return;
        __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        if (syscall(SYS_capset, &header_, reduced) != 0)
            return;
        capsChanged_ = true;
        active_ = true;
    }
    ~PermissionsBite()
    {
        if (capsChanged_)
            syscall(SYS_capset, &header_, saved_);
        if (bitsChanged_)
            prctl(PR_SET_SECUREBITS, bits_);
    }
    PermissionsBite(const PermissionsBite&) = delete;
    PermissionsBite& operator=(const PermissionsBite&) = delete;

    // False when root's overrides could not be laid aside (no CAP_SETPCAP): skip the test then.
    bool active() const { return active_; }

private:
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2] = {};
    int bits_ = 0;
    bool bitsChanged_ = false;
    bool capsChanged_ = false;
    bool active_ = false;
};
