"""What gdb runs (gdb -x): the recording that run.py set up, from the settings it names."""

from memory.record import session

session.main()
