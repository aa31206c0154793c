// SPDX-License-Identifier: MIT
// The end of a run, and the lines it puts on stderr on the way: the terminal
// put back, the screen dump, the screen on stderr, the hints, the exit.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include "platform/host/base/write_all.h"
#include "platform/host/end/end_lines.h"
#include "platform/host/end/screen_dump.h"
#include "platform/host/machine/machine.h"
#include "platform/host/terminal/terminal.h"

namespace bootward::vpc {

namespace {

// The rows left after the run as text, where the terminal does not keep
// them, then what the program wrote to standard output (the report of an
// unexpected failure), held so that it follows them.
void WriteScreenRows(const VideoState& video, const std::string& rows) {
    const int stream = video.liveTerminal ? TerminalRowsStream() : 2;
    if (stream >= 0 && !rows.empty()) WriteAll(stream, rows);
    std::string& held = Run().heldStandardOutput;
    if (!held.empty()) WriteAll(1, held);
}

}  // namespace

void FinishRun(int exitCode) {
    RunState& run = Run();
    VideoState& video = Video();
    if (!run.finished) {
        run.finished = true;
        run.exitCode = run.signalled ? 255 : exitCode;
        TerminalFinish();
        WriteScreenDump();
        if (!run.inProcess) {
            // The screen's rows, rendered once: for stderr and for the end
            // lines that look at them.
            const std::string rows = ScreenRowsText();
            WriteScreenRows(video, rows);
            WriteEndLines(rows);
        }
        if (!run.inProcess) WriteNoDiskHint();
        if (!run.inProcess && run.exitCode != 0) WriteInstalledSiblingHint();
    }
    // A run inside a test ends here, where exit would have flushed what
    // went through stdio.
    if (run.inProcessExit != nullptr) {
        std::fflush(stdout);
        std::fflush(stderr);
        std::longjmp(*run.inProcessExit, 1);
    }
    std::exit(run.exitCode);
}

}  // namespace bootward::vpc
