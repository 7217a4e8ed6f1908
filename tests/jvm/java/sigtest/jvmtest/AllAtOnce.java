package sigtest.jvmtest;

import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.concurrent.atomic.AtomicLong;
import java.util.concurrent.atomic.AtomicReference;

/**
 * Writers calling the library from threads of their own, while one more thread checks the tool's
 * presence: what each call of each writer gives is checked as it comes, and the wrong ones are
 * counted.
 */
final class AllAtOnce {
    private AllAtOnce() {}

    /** One call of writer `id`, the `call`th: a description when it went wrong, else null. */
    interface Call {
        String wrong(int id, int call);
    }

    /** Wrong results, the first of them, and how often presence was checked. */
    static final class Outcome {
        final long wrong;
        final String first;
        final long presenceChecks;

        Outcome(long wrong, String first, long presenceChecks) {
            this.wrong = wrong;
            this.first = first;
            this.presenceChecks = presenceChecks;
        }
    }

    static Outcome run(int writers, int calls, Call call, Host host) throws InterruptedException {
        AtomicReference<String> first = new AtomicReference<>();
        AtomicLong wrong = new AtomicLong();
        AtomicBoolean writing = new AtomicBoolean(true);
        AtomicLong presenceChecks = new AtomicLong();
        List<Thread> threads = new ArrayList<>();
        for (int t = 0; t < writers; t++) {
            final int id = t;
            threads.add(new Thread(() -> {
                for (int i = 0; i < calls; i++) {
                    String what = call.wrong(id, i);
                    if (what != null) {
                        wrong.incrementAndGet();
                        first.compareAndSet(null, "thread " + id + ", call " + i + ": " + what);
                    }
                }
            }));
        }
        Thread presence = new Thread(() -> {
            while (writing.get()) {
                presenceChecks.incrementAndGet();
                if (!host.isRunning()) {
                    wrong.incrementAndGet();
                    first.compareAndSet(null, "IsRunning read false");
                }
            }
        });
        presence.start();
        for (Thread thread : threads) thread.start();
        for (Thread thread : threads) thread.join();
        writing.set(false);
        presence.join();
        return new Outcome(wrong.get(), first.get(), presenceChecks.get());
    }
}
