#pragma once
// Ends the current event without a message. Thrown from a table's before-event it cancels the
// table operation; the handler at the top of the event (a click, a timer) catches it and shows
// nothing.
#include <exception>

class SilentAbort : public std::exception
{
public:
    const char* what() const noexcept override { return "Operation aborted"; }
};
