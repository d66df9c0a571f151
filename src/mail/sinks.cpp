#include "mail/sinks.hpp"

#include <iostream>

LineSink push_note(std::vector<std::string>& notes) {
    return [&notes](std::string line) { notes.push_back(std::move(line)); };
}

LineSink mail_progress_callback(const Sender<MailEvent>& events) {
    return
        [&events](std::string line) { (void)events.send(MailEvent{MailEvent::Progress{std::move(line)}}); };
}

void print_progress_line(std::string line) {
    // Flushed per line, so a long run shows its progress as it goes even when redirected.
    std::cout << line << '\n' << std::flush;
}
