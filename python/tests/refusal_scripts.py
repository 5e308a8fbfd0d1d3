"""Parts of the test scripts that show what a refused operation, or one that
runs out of memory, leaves behind.

memory_sweep: the part of a test script that runs an in-place operation in forked
children left less memory than it needs, from none to its whole need, so
that memory runs out before the operation, at every stage inside it and not
at all.

Each child may not grow its address space (RLIMIT_AS), takes every free
block the allocator holds and gives back budget bytes. With its memory back
it checks the objects the operation only reads or has nothing to do with,
and the result of an operation that had memory enough; one whose operation
ran out runs it again on a fresh copy of the target and compares that with
the parent's result. A child exits with 0 (memory enough), 10 (MemoryError
raised), 11 (another object changed), 12 (another error raised), 13 (another
result), 14 (the process failed with its memory back) or 15 (another error
raised and tolerated: memory that runs out may surface as another refusal on
the way, a message that cannot be built say). The sweep stops at the first
child that fails; its last line of output is the count of each exit code,
with "failed" and "budget" added when one failed."""
import textwrap

_SWEEP = textwrap.dedent(
    """
    import ctypes, os, resource
    libc = ctypes.CDLL(None)
    libc.malloc.restype = ctypes.c_void_p
    libc.malloc.argtypes = [ctypes.c_size_t]
    libc.free.argtypes = [ctypes.c_void_p]

    def operation(x):
        {operation}

    pristine = {make}
    kept = [{others}, pristine]
    def kept_bytes():
        return [bytes(o.save_to_buffer()) for o in kept]
    kept_before = kept_bytes()
    x = pristine.__copy__()
    operation(x)
    expected = bytes(x.save_to_buffer())
    taken = (ctypes.c_void_p * (1 << 20))()
    hard = resource.getrlimit(resource.RLIMIT_AS)[1]

    def address_space():
        with open("/proc/self/statm") as f:
            return int(f.read().split()[0]) * os.sysconf("SC_PAGE_SIZE")

    def leave_only(budget):
        count = 0
        reserve = libc.malloc(max(budget, 1))
        limit = address_space()
        resource.setrlimit(resource.RLIMIT_AS, (limit, hard))
        size = 32 << 20
        while size >= 32:
            while count < len(taken):
                block = libc.malloc(size)
                if not block:
                    break
                taken[count] = block
                count += 1
            size //= 4
        if budget:
            libc.free(reserve)
        return count

    def give_back(count):
        for i in range(count):
            libc.free(taken[i])
        resource.setrlimit(resource.RLIMIT_AS, (hard, hard))

    def child(budget):
        x = pristine.__copy__()
        count = leave_only(budget)
        code = 0
        try:
            operation(x)
        except MemoryError:
            code = 10
        except Exception:
            code = 12
        give_back(count)
        try:
            if kept_bytes() != kept_before:
                os._exit(11)
            if code == 0:
                os._exit(0 if bytes(x.save_to_buffer()) == expected else 13)
            if code == 12 and not {tolerate_other}:
                os._exit(12)
            x = pristine.__copy__()
            operation(x)
            if bytes(x.save_to_buffer()) != expected:
                os._exit(13)
        except Exception:
            os._exit(14)
        os._exit(10 if code == 10 else 15)

    codes = {{}}
    failing = (11, 13, 14) if {tolerate_other} else (11, 12, 13, 14)
    result = {{}}
    budget = 0
    while budget <= 64 << 20 and codes.get(0, 0) < 2:
        pid = os.fork()
        if pid == 0:
            child(budget)
        status = os.waitpid(pid, 0)[1]
        code = os.WEXITSTATUS(status) if os.WIFEXITED(status) else -1
        codes[code] = codes.get(code, 0) + 1
        if code in failing:
            result = {{"failed": code, "budget": budget}}
            break
        budget = budget + (8 << 10) if budget < (64 << 10) else budget + budget // 10
    result.update({{str(k): v for k, v in codes.items()}})
    print(json.dumps(result))
    """
)


def memory_sweep(make, operation, others, tolerate_other=False):
    """The script text that sweeps operation (a statement on x) over a target
    made by make (an expression), keeping others (an expression of one or
    more objects, comma-separated) and the target's source as they were.
    The script that runs it imports json and defines what the expressions
    name."""
    return _SWEEP.format(make=make, operation=operation, others=others,
                         tolerate_other=bool(tolerate_other))


def refusal(make, operation):
    """The script text that makes x by make, runs operation (a statement on
    x) and prints the message it was refused with (None if it was not) and
    whether x saves to the same bytes as before."""
    return textwrap.dedent(
        """
        x = {make}
        before = bytes(x.save_to_buffer())
        try:
            {operation}
            message = None
        except Exception as e:
            message = str(e)
        print(json.dumps({{"message": message,
                          "same": bytes(x.save_to_buffer()) == before}}))
        """).format(make=make, operation=operation)
