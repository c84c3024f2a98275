// Linked into the test programs of ThreadSanitizer builds only (tests/CMakeLists.txt).
//
// ThreadSanitizer sees the synchronization of instrumented code and of the pthread
// calls it intercepts. Qt's QMutex and QThread::wait are neither: Debian's Qt is not
// instrumented, and its mutex sleeps on futexes of its own. Every access our code
// guards with a QMutex would then be reported as a race. So the entry points that our
// code calls are wrapped here, and the real Qt functions (found with dlsym) are called
// with the happens-before edges they stand for:
//   QMutex::lock / tryLock    acquire the mutex;
//   QMutex::unlock            release it;
//   QThread::start            the thread's end (its finished signal, emitted on the
//                             thread after run()) releases the thread object;
//   QThread::wait (both)      acquires it once the thread is known to have ended;
//   QWaitCondition::wait      (both, with a QMutex) releases the mutex while it sleeps
//                             and takes it again before it returns, inside Qt.
// (QMutexLocker calls QMutex::lock out of line, so it goes through these as well.)

#include <QMutex>
#include <QThread>
#include <QVariant>
#include <QWaitCondition>
#include <dlfcn.h>
#include <sanitizer/tsan_interface.h>

#include <cstdio>
#include <cstdlib>

namespace {

template <typename Function>
Function real(const char *symbol) {
    void *address = dlsym(RTLD_NEXT, symbol);
    if (!address) {
        std::fprintf(stderr, "qt_sync_for_tsan: no %s in Qt\n", symbol);
        std::abort();
    }
    return reinterpret_cast<Function>(address);
}

}  // namespace

void QMutex::lock() QT_MUTEX_LOCK_NOEXCEPT {
    static const auto lock = real<void (*)(QMutex *)>("_ZN6QMutex4lockEv");
    lock(this);
    __tsan_acquire(this);
}

bool QMutex::tryLock(int timeout) QT_MUTEX_LOCK_NOEXCEPT {
    static const auto try_lock = real<bool (*)(QMutex *, int)>("_ZN6QMutex7tryLockEi");
    const bool locked = try_lock(this, timeout);
    if (locked)
        __tsan_acquire(this);
    return locked;
}

void QMutex::unlock() noexcept {
    static const auto unlock = real<void (*)(QMutex *)>("_ZN6QMutex6unlockEv");
    __tsan_release(this);
    unlock(this);
}

void QThread::start(Priority priority) {
    static const auto start = real<void (*)(QThread *, Priority)>("_ZN7QThread5startENS_8PriorityE");
    static const char *const hooked = "_qt_sync_for_tsan";
    if (!property(hooked).toBool()) {
        setProperty(hooked, true);
        connect(
            this, &QThread::finished, this, [this] { __tsan_release(this); }, Qt::DirectConnection);
    }
    start(this, priority);
}

bool QThread::wait(QDeadlineTimer deadline) {
    static const auto wait = real<bool (*)(QThread *, QDeadlineTimer)>("_ZN7QThread4waitE14QDeadlineTimer");
    const bool ended = wait(this, deadline);
    if (ended)
        __tsan_acquire(this);
    return ended;
}

bool QThread::wait(unsigned long time) {
    static const auto wait = real<bool (*)(QThread *, unsigned long)>("_ZN7QThread4waitEm");
    const bool ended = wait(this, time);
    if (ended)
        __tsan_acquire(this);
    return ended;
}

bool QWaitCondition::wait(QMutex *mutex, QDeadlineTimer deadline) {
    static const auto wait = real<bool (*)(QWaitCondition *, QMutex *, QDeadlineTimer)>(
        "_ZN14QWaitCondition4waitEP6QMutex14QDeadlineTimer");
    __tsan_release(mutex);
    const bool woken = wait(this, mutex, deadline);
    __tsan_acquire(mutex);
    return woken;
}

bool QWaitCondition::wait(QMutex *mutex, unsigned long time) {
    static const auto wait = real<bool (*)(QWaitCondition *, QMutex *, unsigned long)>(
        "_ZN14QWaitCondition4waitEP6QMutexm");
    __tsan_release(mutex);
    const bool woken = wait(this, mutex, time);
    __tsan_acquire(mutex);
    return woken;
}
