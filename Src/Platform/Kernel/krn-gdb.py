# gdb helpers for the kernel's contexts (source this file in gdb):
#   krn-contexts      every task and HISR: name, state, priority, stack, saved sp
#   krn-bt NAME       backtrace of a switched-out task or HISR (x86-64, live process)
import gdb


def _vector(v):
    start = v["_M_impl"]["_M_start"]
    finish = v["_M_impl"]["_M_finish"]
    n = int(finish - start)
    return [start[i] for i in range(n)]


def _contexts():
    k = gdb.parse_and_eval("krn::K")
    out = []
    for kind, typ in ((1, "krn::Task"), (2, "krn::Hisr")):
        ptr = gdb.lookup_type(typ).pointer()
        for o in _vector(k["lists"][kind]):
            rec = o.cast(ptr)
            out.append((typ.split("::")[1], rec, rec["th"]))
    return k, out


class Contexts(gdb.Command):
    def __init__(self):
        super().__init__("krn-contexts", gdb.COMMAND_USER)

    def invoke(self, arg, from_tty):
        k, ctxs = _contexts()
        running = k["onCpu"]
        for kind, rec, th in ctxs:
            name = rec["name"].string()
            fib = th["fib"]
            state = "running" if th == running else (
                "status %d" % int(rec["status"]) if kind == "Task" else "activations %d" % int(rec["count"]))
            print("%-4s %-8s prio %3d  %-14s stack %s +%d  sp %s" % (
                kind, name, int(rec["prio"]), state, fib["lo"].cast(gdb.lookup_type("void").pointer()),
                int(fib["size"]), fib["sp"]))


class Backtrace(gdb.Command):
    def __init__(self):
        super().__init__("krn-bt", gdb.COMMAND_USER)

    def invoke(self, arg, from_tty):
        k, ctxs = _contexts()
        for kind, rec, th in ctxs:
            if rec["name"].string().strip() != arg.strip():
                continue
            if th == k["onCpu"]:
                gdb.execute("bt")
                return
            sp = int(th["fib"]["sp"])
            u64 = gdb.lookup_type("unsigned long").pointer()
            # krn_ctx_switch's frame: control words, r15 r14 r13 r12 rbx rbp, return address.
            rbp = int(gdb.Value(sp + 48).cast(u64).dereference())
            rip = int(gdb.Value(sp + 56).cast(u64).dereference())
            saved = [int(gdb.parse_and_eval(r)) for r in ("$rsp", "$rbp", "$rip")]
            try:
                gdb.execute("set $rsp = %d" % (sp + 64))
                gdb.execute("set $rbp = %d" % rbp)
                gdb.execute("set $rip = %d" % rip)
                gdb.execute("bt")
            finally:
                gdb.execute("set $rsp = %d" % saved[0])
                gdb.execute("set $rbp = %d" % saved[1])
                gdb.execute("set $rip = %d" % saved[2])
            return
        print("no task or HISR named %r" % arg)


Contexts()
Backtrace()
