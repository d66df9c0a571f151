#pragma once
// The mail jobs' thread bodies and the sinks that carry a collection run's lines: into the notes
// of the message being read, onto the collection job's channel, or onto standard output for the
// mail command line. Internal to the mail module and its tests.

#include "mail/mail.hpp"
#include "statements/statements.hpp"

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

// Appends each line to the notes of the message being read; the notes must outlive the sink.
LineSink push_note(std::vector<std::string>& notes);
// Sends each line as MailEvent::Progress; the sender must outlive the sink. A failed send (the
// window dropped its receiver) is ignored.
LineSink mail_progress_callback(const Sender<MailEvent>& events);
// The mail command line's sink: each line and a line break onto the stream (standard output),
// flushed per line.
LineSink print_progress_line(std::ostream& out);

// The thread bodies; each sends ProbeOk, Done or Failed last and then drops its sender.
void mail_probe_job(MailSettings settings, Sender<MailEvent> events);
void mail_collect_job(MailSettings settings, std::filesystem::path out_dir, bool force_all,
                      Sender<MailEvent> events, std::filesystem::path state_dir);
// spawn_mail_collect_job with the folder of mail_state.json given instead of the application folder.
Receiver<MailEvent> start_mail_collect_job(MailSettings settings, std::filesystem::path out_dir,
                                           bool force_all, std::filesystem::path state_dir);
