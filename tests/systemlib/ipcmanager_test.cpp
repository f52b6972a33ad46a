/*
 * Checks signals that are named semaphores shared by managers of one session: GetSignal creates or
 * opens them, SendSignal makes one pending, and a handler runs only when its manager polls. Parent
 * and child are played by two managers in one process, with the session handed over through the
 * environment. Where a manager's own answers are not enough, the tests look at the semaphore, its
 * file or its lock directly. Handlers point at objects on the test's stack, which therefore have
 * to outlive the polling.
 */
#include "systemlib/ipcmanager.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"

using testsupport::LogCapture;

namespace {

// One handler target: records its tag into a shared list each time it runs.
struct Probe {
    // Not owned; several probes share one list so that the order of their calls can be compared.
    std::vector<std::string>* calls;
    std::string tag;
    // Static, so that it fits a plain function pointer; the context brings the object back.
    static void Run(void* context, IPCSignal) {
        auto* probe = static_cast<Probe*>(context);
        probe->calls->push_back(probe->tag);
    }
    // The handler holds this object's address, so a probe must not move while registered. Two
    // calls on one probe give the same pair, which lets a handler be recognised when it is
    // registered again or removed.
    IPCSignalHandler Handler() { return {this, &Probe::Run}; }
};

std::unique_ptr<IPCManager> MakeEnabled() {
    auto manager = std::make_unique<IPCManager>();
    // A new manager is disabled and would return null for every signal until this call.
    manager->SetEnabled(true);
    return manager;
}

// A second manager in the same session, as a child started by the first one would be.
std::unique_ptr<IPCManager> MakePeer(const IPCManager& of) {
    // The variable is visible to the whole process, so it is set only while the peer is being
    // made. Left in place, it would draw later managers into this session too.
    setenv(IPCManager::kSessionVariable, of.GetSession().c_str(), 1);
    auto peer = MakeEnabled();
    unsetenv(IPCManager::kSessionVariable);
    return peer;
}

bool NameExists(const std::string& systemName) {
    // Without O_CREAT this only looks for the name: a missing semaphore gives SEM_FAILED and is
    // not created by the check.
    sem_t* handle = sem_open(systemName.c_str(), 0);
    if (handle == SEM_FAILED) return false;
    sem_close(handle);
    return true;
}

TEST(IPCManager, SignalsArePrivateToTheUserAndTheSession) {
    auto first = MakeEnabled();
    auto second = MakeEnabled();
    EXPECT_NE(first->GetSession(), second->GetSession());
    EXPECT_GE(first->GetSession().size(), 16u);

    ASSERT_NE(first->GetSignal("GLR_Master_Kill"), nullptr);
    const std::string systemName = first->GetSystemName("GLR_Master_Kill");
    EXPECT_NE(systemName.find(first->GetSession()), std::string::npos);
    struct stat info {};
    // Linux keeps a semaphore named "/x" as /dev/shm/sem.x, so the leading slash is cut before the
    // path is built.
    ASSERT_EQ(stat(("/dev/shm/sem." + systemName.substr(1)).c_str(), &info), 0);
    // The mask removes the file type bits; what remains must give access to the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // Another session does not see it.
    EXPECT_FALSE(NameExists(second->GetSystemName("GLR_Master_Kill")));

    // A session inherited through the environment is only taken when it is well formed.
    setenv(IPCManager::kSessionVariable, "../../x", 1);
    // Constructed while the malformed value is set; the manager must fall back to a session of its
    // own, because the session becomes part of the system names.
    IPCManager rejected;
    unsetenv(IPCManager::kSessionVariable);
    EXPECT_NE(rejected.GetSession(), "../../x");
}

TEST(IPCManager, GetSignalOpensOnceAndPeersShareIt) {
    LogCapture log;
    auto parent = MakeEnabled();
    IPCSignal first = parent->GetSignal("GLR_Master_Ready");
    ASSERT_NE(first, nullptr);
    // The second request returns the same handle and logs no second creation.
    EXPECT_EQ(parent->GetSignal("GLR_Master_Ready"), first);
    EXPECT_EQ(log.Count("[IPC] Signal 'GLR_Master_Ready' created  #"), 1u);

    auto child = MakePeer(*parent);
    IPCSignal childSide = child->GetSignal("GLR_Master_Ready");
    ASSERT_NE(childSide, nullptr);
    // The log tells the roles apart: the peer found the name already there and opened it. Those
    // roles decide who removes the name at the end.
    EXPECT_EQ(log.Count("[IPC] Signal 'GLR_Master_Ready' opened  #"), 1u);

    std::vector<std::string> calls;
    Probe ready{&calls, "ready"};
    ASSERT_TRUE(parent->RegisterSignalHandler(first, ready.Handler()));
    // Sent through the child's handle and received through the parent's, which shows that both
    // refer to one semaphore.
    ASSERT_TRUE(child->SendSignal(childSide));
    parent->Poll();
    EXPECT_EQ(calls, std::vector<std::string>{"ready"});

    // The opener leaves the name alone; the creator removes it.
    const std::string systemName = parent->GetSystemName("GLR_Master_Ready");
    // The opener goes first, so the name can be seen to survive it; the system name was copied
    // earlier because the parent is gone by the last check.
    child.reset();
    EXPECT_TRUE(NameExists(systemName));
    parent.reset();
    EXPECT_FALSE(NameExists(systemName));
}

TEST(IPCManager, PollRunsOneHandlerInRegistrationOrder) {
    auto ipc = MakeEnabled();
    std::vector<std::string> calls;
    Probe starting{&calls, "starting"}, ready{&calls, "ready"};
    IPCSignal a = ipc->GetSignal("P_Starting");
    IPCSignal b = ipc->GetSignal("P_Ready");
    ASSERT_TRUE(ipc->RegisterSignalHandler(a, starting.Handler()));
    ASSERT_TRUE(ipc->RegisterSignalHandler(b, ready.Handler()));

    // Sent in the opposite order to the registration. The first poll still runs "starting", the
    // second runs "ready", and the third finds nothing, because the repeated send of a was merged
    // into the pending one.
    ASSERT_TRUE(ipc->SendSignal(b));
    ASSERT_TRUE(ipc->SendSignal(a));
    ASSERT_TRUE(ipc->SendSignal(a));  // already pending: still one signal
    ipc->Poll();
    EXPECT_EQ(calls, (std::vector<std::string>{"starting"}));
    ipc->Poll();
    EXPECT_EQ(calls, (std::vector<std::string>{"starting", "ready"}));
    ipc->Poll();
    EXPECT_EQ(calls.size(), 2u);
}

TEST(IPCManager, PendingSignalWaitsUntilClearedOrPolled) {
    auto parent = MakeEnabled();
    auto child = MakePeer(*parent);
    IPCSignal parentSide = parent->GetSignal("P_Kill");
    IPCSignal childSide = child->GetSignal("P_Kill");
    std::vector<std::string> calls;
    Probe kill{&calls, "kill"};

    // The semaphore keeps the signal, so a child that registers late still gets it at its first
    // poll.
    ASSERT_TRUE(parent->SendSignal(parentSide));  // before the child registered
    ASSERT_TRUE(child->RegisterSignalHandler(childSide, kill.Handler()));
    child->Poll();
    EXPECT_EQ(calls.size(), 1u);

    ASSERT_TRUE(parent->SendSignal(parentSide));
    // Clearing through the parent's handle takes the signal away from the child as well, so the
    // next poll adds no call.
    parent->ClearPendingSignals(parentSide);
    child->Poll();
    EXPECT_EQ(calls.size(), 1u);
}

// Whether a lock request is queued, blocked, on the file of this inode.
bool LockWaiterOn(ino_t inode) {
    std::ifstream locks("/proc/locks");
    // The inode ends a "major:minor:inode" field, so the colon and the blank around it keep 12
    // from matching 312 or 123. Blocked requests are the lines with an arrow.
    const std::string suffix = ":" + std::to_string(inode) + " ";
    for (std::string line; std::getline(locks, line);) {
        if (line.find("->") != std::string::npos && line.find(suffix) != std::string::npos) return true;
    }
    return false;
}

// Another process is in the middle of sending (it holds the senders' lock, saw the signal clear
// and is about to post): a send now must wait for it and then find the signal pending, not post
// a second time.
TEST(IPCManager, ASendWaitsForTheSenderInTheMiddleOfItsStep) {
    LogCapture log;
    auto parent = MakeEnabled();
    auto child = MakePeer(*parent);
    IPCSignal signal = parent->GetSignal("P_Ready");
    IPCSignal childSide = child->GetSignal("P_Ready");
    ASSERT_TRUE(signal && childSide);

    // A flock belongs to the open file description, so this separate open conflicts with the
    // manager's own descriptor even though both are in one process.
    const int other = shm_open((parent->GetSystemName("P_Ready") + ".lock").c_str(), O_RDWR, 0);
    ASSERT_GE(other, 0);
    struct stat info {};
    ASSERT_EQ(fstat(other, &info), 0);
    ASSERT_EQ(flock(other, LOCK_EX), 0);
    auto value = [&] {
        // Starts at -1 so that a failed read cannot pass for a clear or pending signal.
        int v = -1;
        sem_getvalue(signal, &v);
        return v;
    };
    // Runs on its own thread because the send is expected to block until the lock is released
    // below.
    std::thread sender([&] { child->SendSignal(childSide); });
    // The send either queued behind the lock or (were the test and the post two steps) posted.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return value() > 0 || LockWaiterOn(info.st_ino); },
                                       std::chrono::seconds(10)));
    // Must come before the unlock. Released first, the waiting sender could see the signal clear
    // and post, and this post would then raise the count to 2.
    sem_post(signal);  // the other sender's post ends its step
    flock(other, LOCK_UN);
    sender.join();
    close(other);
    // Read after the join, when the send has finished: 1 means it found the signal pending and
    // added nothing.
    EXPECT_EQ(value(), 1);
}

TEST(IPCManager, RegisterAndUnregisterRules) {
    LogCapture log;
    auto ipc = MakeEnabled();
    IPCSignal signal = ipc->GetSignal("P_WorldGen");
    std::vector<std::string> calls;
    Probe one{&calls, "one"}, two{&calls, "two"};

    EXPECT_FALSE(ipc->RegisterSignalHandler(nullptr, one.Handler()));
    EXPECT_FALSE(ipc->RegisterSignalHandler(signal, {}));
    // A context without a function counts as no callback, so this is the third of the three
    // refusals logged.
    EXPECT_FALSE(ipc->RegisterSignalHandler(signal, {&one, nullptr}));  // could never be called
    EXPECT_EQ(log.Count("[IPC] Failed to register handler : NULL signal ID or callback"), 3u);

    EXPECT_TRUE(ipc->RegisterSignalHandler(signal, one.Handler()));
    // Registering the same pair again succeeds without adding the signal twice or reporting an
    // override.
    EXPECT_TRUE(ipc->RegisterSignalHandler(signal, one.Handler()));
    EXPECT_EQ(log.Count("added to the Eventhandles"), 1u);
    EXPECT_EQ(log.Count("Overriding it."), 0u);
    EXPECT_TRUE(ipc->RegisterSignalHandler(signal, two.Handler()));
    EXPECT_EQ(log.Count("[IPC] Warning: A different handler was already registered for this signalId. Overriding it."),
              1u);

    // Removal needs the handler that is currently registered. The failed attempt leaves "two" in
    // place, as the poll below shows.
    EXPECT_FALSE(ipc->UnregisterSignalHandler(signal, one.Handler()));
    EXPECT_TRUE(log.Contains("[IPC] Warning: Trying to unregister a signal with the wrong callback"));
    ipc->SendSignal(signal);
    ipc->Poll();
    EXPECT_EQ(calls, std::vector<std::string>{"two"});

    EXPECT_TRUE(ipc->UnregisterSignalHandler(signal, two.Handler()));
    EXPECT_FALSE(ipc->UnregisterSignalHandler(signal, two.Handler()));
    // With no handler registered the poll runs nothing, so the count stays at 1 from the earlier
    // call.
    ipc->SendSignal(signal);
    ipc->Poll();
    EXPECT_EQ(calls.size(), 1u);
}

// A free function gets no context, so it finds its list through this pointer. It must be set
// before polling, and is reset because the list is local to the test.
std::vector<IPCSignal>* gFunctionCalls = nullptr;
void FunctionHandler(IPCSignal signal) { gFunctionCalls->push_back(signal); }

TEST(IPCManager, FreeFunctionHandler) {
    auto ipc = MakeEnabled();
    std::vector<IPCSignal> received;
    gFunctionCalls = &received;
    IPCSignal signal = ipc->GetSignal("P_ErrPort");
    ASSERT_TRUE(ipc->RegisterSignalHandler(signal, IPCSignalHandler::FromFunction(&FunctionHandler)));
    ipc->SendSignal(signal);
    ipc->Poll();
    EXPECT_EQ(received, std::vector<IPCSignal>{signal});
    gFunctionCalls = nullptr;
}

TEST(IPCManager, DisabledManagerDoesNothingQuietly) {
    LogCapture log;
    IPCManager ipc;
    std::vector<std::string> calls;
    Probe probe{&calls, "x"};
    EXPECT_EQ(ipc.GetSignal("P_Ready"), nullptr);
    // No semaphore may appear in the system either, although the name itself can be formed while
    // disabled.
    EXPECT_FALSE(NameExists(ipc.GetSystemName("P_Ready")));

    ipc.SetEnabled(true);
    IPCSignal signal = ipc.GetSignal("P_Ready");
    ASSERT_TRUE(ipc.RegisterSignalHandler(signal, probe.Handler()));
    // Switched off only after a real signal and handler exist, so the refusals below come from the
    // switch and not from null arguments.
    ipc.SetEnabled(false);
    // Drops the lines logged while enabled; from here on even the refusals must stay silent.
    log.Clear();
    EXPECT_FALSE(ipc.SendSignal(signal));
    EXPECT_FALSE(ipc.RegisterSignalHandler(signal, probe.Handler()));
    EXPECT_FALSE(ipc.UnregisterSignalHandler(signal, probe.Handler()));
    ipc.Poll();
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(log.Texts().empty());
}

}  // namespace
