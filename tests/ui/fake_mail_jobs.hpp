#pragma once
// Mail job starters that run nothing: they record each start and hand the sending end to the test.

#include "ui/app.hpp"

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

struct FakeMailJobs {
    struct Start {
        std::string kind;  // "probe" or "collect"
        MailSettings settings;
        std::filesystem::path out_dir;
        bool reread = false;
    };
    std::shared_ptr<std::vector<Start>> starts = std::make_shared<std::vector<Start>>();
    std::shared_ptr<std::vector<Sender<MailEvent>>> senders = std::make_shared<std::vector<Sender<MailEvent>>>();

    MailJobs jobs() const {
        MailJobs jobs;
        jobs.probe = [starts = starts, senders = senders](MailSettings settings) {
            starts->push_back({"probe", std::move(settings), {}, false});
            return open(*senders);
        };
        jobs.collect = [starts = starts, senders = senders](MailSettings settings, std::filesystem::path out_dir,
                                                            bool reread) {
            starts->push_back({"collect", std::move(settings), std::move(out_dir), reread});
            return open(*senders);
        };
        return jobs;
    }
    // The sending end of the most recently started job; when none was started the test fails
    // on the exception.
    const Sender<MailEvent>& last() const {
        if (senders->empty()) throw std::logic_error("no mail job was started");
        return senders->back();
    }

private:
    static Receiver<MailEvent> open(std::vector<Sender<MailEvent>>& senders) {
        auto [tx, rx] = make_channel<MailEvent>();
        senders.push_back(std::move(tx));
        return std::move(rx);
    }
};
