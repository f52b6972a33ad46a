#pragma once
// Console lines that become console commands. StreamInput reads lines on a thread of its own and
// hands each non-empty one to OnLineRead; the main thread drains what was queued.
// RemoteCommandInput reads the process's standard input: each line is queued and, when drained,
// runs as the scripts' ExecuteConsoleCommand.
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>

#include "systemlib/thread.h"

class Simulation;

class StreamInput : public Thread {
public:
    static constexpr size_t kLineBufferSize = 16384;

    StreamInput();
    ~StreamInput() override;

protected:
    // One line into the buffer, terminated; false at the end of the input or when asked to stop.
    virtual bool ReadLine(char* buffer, size_t size) = 0;
    virtual void OnLineRead(const std::string& line) = 0;
    void Main() override;

    enum class ReadResult { kLine, kEnded, kStopped };
    // The next line of the descriptor into the buffer (without its line feed or carriage return),
    // waiting in polls of 50 ms so that a stop is noticed. A line that does not fit the buffer is
    // dropped whole, with one log line: in pieces, each piece would run as a command of its own.
    ReadResult ReadDescriptorLine(int descriptor, char* buffer, size_t size);

private:
    void DropLongLine(size_t size);

    char mBuffer[kLineBufferSize] = {};
    std::string mCurrentLine;
    std::string mPending;    // read but not yet a whole line
    bool mDropping = false;  // inside a line too long for the buffer
};

class RemoteCommandInput : public StreamInput {
public:
    // Reads the given descriptor (standard input unless a test gives another).
    explicit RemoteCommandInput(int descriptor = 0);
    ~RemoteCommandInput() override;

    // The oldest queued line; false when there is none.
    bool PopLine(std::string& line);
    // Runs every queued line, in order, as ExecuteConsoleCommand of the simulation's scripts;
    // nothing without a simulation or a script state (the lines wait).
    void Drain(Simulation* simulation);
    // Logs the line and calls ExecuteConsoleCommand with it.
    static void ExecuteLine(Simulation& simulation, const std::string& line);

protected:
    bool ReadLine(char* buffer, size_t size) override;
    void OnLineRead(const std::string& line) override;

private:
    int mDescriptor;
    std::mutex mLock;
    std::deque<std::string> mLines;
};
