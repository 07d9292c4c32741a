#!/usr/bin/env python3
"""The terminal side of `make run` (run-local.sh), which bash alone cannot do.

  terminal.py foreground <command...>  runs the command in a process group of its own; when the
                                        caller's group holds the terminal, the command's group takes
                                        it, so that Ctrl-C reaches the program and not make (which
                                        would then fail whatever the run does). The command ignores
                                        the terminal's stop (Ctrl-Z): stopped, it would hold the
                                        terminal while nothing could resume it or end it
  terminal.py give-back <pgid>          gives the terminal back to the caller's group when <pgid>
                                        still holds it
  terminal.py watch <pid>               sends HUP to <pid> once the controlling terminal is gone (a
                                        closed terminal window); when make leads the terminal's
                                        session, make alone hears of the close and waits for its
                                        children. Ends at once when there is no terminal.
"""
import os
import signal
import sys
import time


def open_terminal():
    try:
        return os.open('/dev/tty', os.O_RDONLY | os.O_NOCTTY)
    except OSError:
        return None


def move_terminal(holder, to):
    tty = open_terminal()
    if tty is None:
        return
    try:
        if os.tcgetpgrp(tty) == holder:
            # Taking the terminal from outside its foreground group would stop this process.
            signal.signal(signal.SIGTTOU, signal.SIG_IGN)
            os.tcsetpgrp(tty, to)
    except OSError:
        pass
    finally:
        os.close(tty)


def foreground(command):
    caller = os.getpgrp()
    os.setpgid(0, 0)
    move_terminal(caller, os.getpgrp())
    # As a foreground job: bash starts background commands with INT and QUIT ignored, and Python
    # ignores PIPE and XFSZ; all of that would pass on to the program.
    for number in (signal.SIGINT, signal.SIGQUIT, signal.SIGPIPE, signal.SIGXFSZ, signal.SIGTTOU):
        signal.signal(number, signal.SIG_DFL)
    # The shell that would resume a stopped job waits for make, which is not stopped.
    signal.signal(signal.SIGTSTP, signal.SIG_IGN)
    os.execvp(command[0], command)


def watch(pid):
    tty = open_terminal()
    if tty is None:
        return
    while tty is not None:
        os.close(tty)
        time.sleep(1)
        tty = open_terminal()
    try:
        os.kill(pid, signal.SIGHUP)
    except ProcessLookupError:
        pass


def main(mode, arguments):
    if mode == 'foreground' and arguments:
        foreground(arguments)
    elif mode == 'give-back' and len(arguments) == 1:
        move_terminal(int(arguments[0]), os.getpgrp())
    elif mode == 'watch' and len(arguments) == 1:
        watch(int(arguments[0]))
    else:
        sys.exit(__doc__)


if __name__ == '__main__':
    main(sys.argv[1] if len(sys.argv) > 1 else '', sys.argv[2:])
