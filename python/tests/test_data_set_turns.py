"""One data set written to a Python storage by several threads, or from
inside its own storage callbacks: every batch the writer counts is one a
reader can read, and a nested add or flush is refused instead of writing two
batches under one name or publishing an old count. No lock of a data set is
held while a callback runs, so a callback waiting for another thread's call
never hangs: that call goes ahead or is refused. Each case runs in its own
interpreter with a time limit, so that a deadlock or a crash fails one case
only."""
import os
import subprocess
import sys
import textwrap

import pytest

PRELUDE = "import sys; sys.path.insert(0, %r)\n" % os.path.dirname(os.path.abspath(__file__)) + \
    textwrap.dedent("""
    import threading, time
    import numpy as np
    import pyvantelis as pv
    from conftest import mockup_requirement, MOCKUP
    from multi_party_utils import encrypt_tensor

    he = pv.HeContext.create(MOCKUP, mockup_requirement())
    batch = pv.EncryptedBatch(he)
    batch.add_item(encrypt_tensor(he, np.ones((2, 4))))

    class Handler:
        '''Keeps the buffers in a dict; hooks[name] runs inside the close of
        that buffer, and every write yields the interpreter to other threads.'''
        def __init__(self):
            self.buffers, self.hooks, self.errors = {}, {}, []
        def get_buffer_for_read(self, name):
            return self.buffers[name]
        def on_buffer_write_open(self, name):
            time.sleep(0.001)
        def on_buffer_write_close(self, name, data):
            time.sleep(0.001)
            self.buffers[name] = data
            hook = self.hooks.pop(name, None)
            if hook is not None:
                try:
                    hook()
                except RuntimeError as e:
                    self.errors.append(str(e))

    handler = Handler()
    data = pv.EncryptedData(he)
    data.attach_output_storage(pv.PythonBackedStorage(handler))

    def check_readers_see_the_writers_count():
        reader = pv.EncryptedData(he)
        reader.attach_input_storage(pv.PythonBackedStorage(handler))
        assert reader.get_num_batches() == data.get_num_batches(), (
            reader.get_num_batches(), data.get_num_batches())
        for i in range(reader.get_num_batches()):
            assert reader.get_batch(i).get_num_items() == 1
        written = sorted(n for n in handler.buffers if n.startswith("batch-"))
        assert written == sorted("batch-%d" % i for i in range(data.get_num_batches())), written

    NESTED = "from inside a storage callback of its own add, flush or attach"

    def flush_in_a_thread(refusals):
        '''A thread that flushes the data set, keeping what refuses it.'''
        def flush():
            try:
                data.flush_to_storage()
            except RuntimeError as e:
                refusals.append(str(e))
        return threading.Thread(target=flush)
""")

CASES = [
    ("eight_threads_add", """
        def write():
            for _ in range(3):
                data.add_batch(batch)
        threads = [threading.Thread(target=write) for _ in range(8)]
        for t in threads: t.start()
        for t in threads: t.join()
        assert data.get_num_batches() == 24
        data.flush_to_storage()
        check_readers_see_the_writers_count()
    """),
    ("callback_adds_a_batch", """
        handler.hooks["batch-1"] = lambda: data.add_batch(batch)
        for _ in range(3):
            data.add_batch(batch)
        assert len(handler.errors) == 1 and NESTED in handler.errors[0], handler.errors
        data.flush_to_storage()
        assert data.get_num_batches() == 3
        check_readers_see_the_writers_count()
    """),
    ("callback_flushes", """
        handler.hooks["batch-0"] = data.flush_to_storage
        data.add_batch(batch)
        assert len(handler.errors) == 1 and NESTED in handler.errors[0], handler.errors
        assert "metadata" not in handler.buffers
        data.add_batch(batch)
        data.flush_to_storage()
        check_readers_see_the_writers_count()
    """),
    ("flush_callback_adds_a_batch", """
        data.add_batch(batch)
        handler.hooks["metadata"] = lambda: data.add_batch(batch)
        data.flush_to_storage()
        assert len(handler.errors) == 1 and NESTED in handler.errors[0], handler.errors
        check_readers_see_the_writers_count()
    """),
    ("attach_callback_adds_a_batch", """
        other = pv.EncryptedData(he)
        handler.hooks["header"] = lambda: other.add_batch(batch)
        other.attach_output_storage(pv.PythonBackedStorage(handler))
        assert len(handler.errors) == 1 and NESTED in handler.errors[0], handler.errors
        data = other
        data.add_batch(batch)
        data.flush_to_storage()
        check_readers_see_the_writers_count()
    """),
    ("flush_from_another_thread_during_an_add", """
        refusals = []
        flusher = flush_in_a_thread(refusals)
        def start_flush_and_linger():
            flusher.start()
            time.sleep(0.2)
        handler.hooks["batch-2"] = start_flush_and_linger
        for _ in range(3):
            data.add_batch(batch)
        flusher.join()
        # Refused, not waited for: the add might be waiting for the flusher.
        assert len(refusals) == 1 and "while batches are being added" in refusals[0], refusals
        assert "metadata" not in handler.buffers
        data.flush_to_storage()
        check_readers_see_the_writers_count()
        try:
            data.add_batch(batch)
            raise AssertionError("an add after the flush was accepted")
        except RuntimeError as e:
            assert "already flushed" in str(e)
    """),
    ("callback_waits_for_another_threads_add", """
        # The thread of batch-0's callback waits for another thread's add to
        # the same data set: a lock held across the callback would hang.
        def other_add():
            data.add_batch(batch)
        def wait_for_another_add():
            other = threading.Thread(target=other_add)
            other.start()
            other.join()
        handler.hooks["batch-0"] = wait_for_another_add
        data.add_batch(batch)
        assert data.get_num_batches() == 2
        data.flush_to_storage()
        check_readers_see_the_writers_count()
    """),
    ("callback_waits_for_a_flush_of_another_thread", """
        # A flush that waited for the add in flight would hang: it is refused.
        refusals = []
        def wait_for_a_flush():
            flusher = flush_in_a_thread(refusals)
            flusher.start()
            flusher.join()
        handler.hooks["batch-0"] = wait_for_a_flush
        data.add_batch(batch)
        assert len(refusals) == 1 and "while batches are being added" in refusals[0], refusals
        data.flush_to_storage()
        check_readers_see_the_writers_count()
    """),
    ("two_data_sets_whose_callbacks_add_to_each_other", """
        # Thread A adds to first, whose callback adds to second; thread B adds
        # to second, whose callback adds to first. Locks held across the
        # callbacks would be taken in opposite orders.
        first, second = data, pv.EncryptedData(he)
        other_handler = Handler()
        second.attach_output_storage(pv.PythonBackedStorage(other_handler))
        both_inside = threading.Barrier(2, timeout=30)
        def inside_then_add(target):
            def hook():
                both_inside.wait()
                target.add_batch(batch)
            return hook
        handler.hooks["batch-0"] = inside_then_add(second)
        other_handler.hooks["batch-0"] = inside_then_add(first)
        threads = [threading.Thread(target=first.add_batch, args=(batch,)),
                   threading.Thread(target=second.add_batch, args=(batch,))]
        for t in threads: t.start()
        for t in threads: t.join()
        assert (first.get_num_batches(), second.get_num_batches()) == (2, 2)
        assert handler.errors == [] and other_handler.errors == []
        first.flush_to_storage()
        check_readers_see_the_writers_count()
    """),
]


@pytest.mark.parametrize("name, body", CASES, ids=[c[0] for c in CASES])
def test_writers_of_one_data_set_take_turns(name, body):
    code = PRELUDE + textwrap.dedent(body)
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, (name, done.stdout[-2000:], done.stderr[-3000:])
