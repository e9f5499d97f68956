#!/usr/bin/python3
# Starts Debian's Orca (/usr/bin/orca) as scripts/orca-check.sh needs it: under a process
# name of its own, since Orca's launcher refuses to start while any process named "orca"
# runs (a screen reader of the desktop, another check), and with a speech server that
# says nothing, so that no sound card and no speech-dispatcher is needed. Every utterance
# still reaches Orca's debug file as a "SPEECH OUTPUT:" line, which is what the check reads.
#
#   orca-check-launch.py PROCESS_NAME [orca's own options...]
#
# Run by the system's Python 3, where Debian installs Orca and pyatspi.
import builtins
import importlib.machinery
import importlib.util
import sys
import types

from orca import settings, speechserver

SILENT_FACTORY = "quillmont_silent_speech"


class SilentSpeechServer(speechserver.SpeechServer):
    """A speech server that speaks nothing; Orca logs what it hands to it all the same."""

    @staticmethod
    def getFactoryName():
        return "silent"

    @staticmethod
    def getSpeechServers():
        return [SilentSpeechServer()]

    @staticmethod
    def getSpeechServer(info=None):
        return SilentSpeechServer()

    def getInfo(self):
        return ["silent", "silent"]

    def getVoiceFamilies(self):
        return []


def main():
    if len(sys.argv) < 2:
        print("usage: orca-check-launch.py PROCESS_NAME [orca options...]", file=sys.stderr)
        return 2
    process_name = sys.argv[1]

    # Orca imports its speech factory by name: this module stands in for one.
    factory = types.ModuleType(SILENT_FACTORY)
    factory.SpeechServer = SilentSpeechServer
    sys.modules[SILENT_FACTORY] = factory
    # The defaults a fresh preferences folder takes (the check gives Orca an empty one).
    settings.speechServerFactory = SILENT_FACTORY
    settings.speechFactoryModules = [SILENT_FACTORY]
    settings.speechServerInfo = None

    loader = importlib.machinery.SourceFileLoader("orca_launcher", "/usr/bin/orca")
    launcher = importlib.util.module_from_spec(importlib.util.spec_from_loader(loader.name, loader))
    loader.exec_module(launcher)
    set_name = launcher.setProcessName
    launcher.setProcessName = lambda _name: set_name(process_name)
    # This Orca has an AT-SPI bus of its own: another Orca on the machine is no rival.
    launcher.otherOrcas = lambda: []
    # Orca writes its debug file through the default buffer, so a key it has handled can
    # stay unwritten until kilobytes more follow; the check waits on each line as it comes.
    launcher.open = lambda path, mode="r": builtins.open(path, mode, buffering=1)

    sys.argv = ["orca"] + sys.argv[2:]
    return launcher.main()


if __name__ == "__main__":
    sys.exit(main())
