#pragma once

#include <grp.h>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

// The whole test process (every thread: the C library passes the ids on to them all) acting as another user
// for one scope, with that user's id as its group and no supplementary groups: what the program does as an
// unprivileged user, while the test keeps root to plant other users' files between two scopes. Root takes
// its ids back at the end of the scope. User 0 is root itself, and changes nothing. ok() is false when the
// ids could not be taken, as when the test does not run as root.
class EffectiveUser
{
public:
    explicit EffectiveUser(uid_t user)
        : m_user(user)
    {
        if (user == 0) {
            m_ok = ::geteuid() == 0;
            return;
        }
        if (::geteuid() != 0)
            return;
        m_groups.resize(size_t(::getgroups(0, nullptr)));
        if (::getgroups(int(m_groups.size()), m_groups.data()) < 0)
            return;
        m_switched = true; // whatever part of the change is made is undone
        m_ok = ::setgroups(0, nullptr) == 0 && ::setegid(gid_t(user)) == 0 && ::seteuid(user) == 0;
    }
    EffectiveUser(const EffectiveUser&) = delete;
    EffectiveUser& operator=(const EffectiveUser&) = delete;
    ~EffectiveUser()
    {
        if (!m_switched)
            return;
        // The saved id is still root's, so the way back is open.
        [[maybe_unused]] const bool back
            = ::seteuid(0) == 0 && ::setegid(0) == 0 && ::setgroups(m_groups.size(), m_groups.data()) == 0;
    }

    bool ok() const { return m_ok; }
    uid_t user() const { return m_user; }

private:
    uid_t m_user;
    std::vector<gid_t> m_groups;
    bool m_switched = false;
    bool m_ok = false;
};
