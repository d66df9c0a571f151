// Widget hooks that imgui calls only while a context has TestEngineHookItems set; the frame tests
// set it to find buttons and fields by their labels. The window never turns them on.
#include "ui/item_hooks.hpp"

#include "imgui.h"
#include "imgui_internal.h"

namespace {
ItemObserver* observer_of(ImGuiContext* context) { return static_cast<ItemObserver*>(context->TestEngine); }
} // namespace

void ImGuiTestEngineHook_ItemAdd(ImGuiContext* context, const ImRect& box, ImGuiID id) {
    if (auto* observer = observer_of(context)) observer->item_added(id, box.Min.x, box.Min.y, box.Max.x, box.Max.y);
}

void ImGuiTestEngineHook_ItemInfo(ImGuiContext* context, ImGuiID id, const char* label, ImGuiItemStatusFlags) {
    if (auto* observer = observer_of(context)) observer->item_labelled(id, label ? label : "");
}

void ImGuiTestEngineHook_Log(ImGuiContext*, const char*, ...) {}

const char* ImGuiTestEngine_FindItemDebugLabel(ImGuiContext*, ImGuiID) { return nullptr; }

void report_item_label(unsigned id, const char* label) {
    ImGuiContext& g = *GImGui;
    if (g.TestEngineHookItems) ImGuiTestEngineHook_ItemInfo(&g, id, label, 0);
}
