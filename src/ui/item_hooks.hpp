#pragma once
// What the widget hooks report while a test observes an imgui context (set as its TestEngine).

#include <string_view>

class ItemObserver {
public:
    virtual ~ItemObserver() = default;
    virtual void item_added(unsigned id, float x0, float y0, float x1, float y1) = 0;
    virtual void item_labelled(unsigned id, std::string_view label) = 0;
};

// Reports a label for a widget that imgui itself does not label for the hooks (the combo box);
// does nothing unless a test observes the context.
void report_item_label(unsigned id, const char* label);
