"""One data set written to a Python storage by several threads, or from
inside its own storage callbacks: every batch the writer counts is one a
reader can read, and a nested add or flush is refused instead of writing two
batches under one name or publishing an old count. Each case runs in its own
interpreter, so that a deadlock or a crash fails one case only."""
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
        flusher = threading.Thread(target=data.flush_to_storage)
        def start_flush_and_linger():
            flusher.start()
            time.sleep(0.2)
        handler.hooks["batch-2"] = start_flush_and_linger
        for _ in range(3):
            data.add_batch(batch)
        flusher.join()
        check_readers_see_the_writers_count()
        try:
            data.add_batch(batch)
            raise AssertionError("an add after the flush was accepted")
        except RuntimeError as e:
            assert "already flushed" in str(e)
    """),
]


@pytest.mark.parametrize("name, body", CASES, ids=[c[0] for c in CASES])
def test_writers_of_one_data_set_take_turns(name, body):
    code = PRELUDE + textwrap.dedent(body)
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, (name, done.stdout[-2000:], done.stderr[-3000:])
