#pragma once
// Where the lines of a collection run go: the notes of the message being read, the collection
// job's channel, or standard output for the mail command line.

#include "mail/mail.hpp"

#include <functional>
#include <string>
#include <vector>

using LineSink = std::function<void(std::string)>;

// Appends each line to the notes of the message being read; the notes must outlive the sink.
LineSink push_note(std::vector<std::string>& notes);
// Sends each line as MailEvent::Progress; the sender must outlive the sink. A failed send (the
// window dropped its receiver) is ignored.
LineSink mail_progress_callback(const Sender<MailEvent>& events);
// The line and a line break on standard output.
void print_progress_line(std::string line);
