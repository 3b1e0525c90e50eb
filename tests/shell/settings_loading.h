// Loading a settings file's text for the settings tests that look only at the options read.
#pragma once

#include <string>

#include "shell/settings_file.h"
#include "support/store_registry.h"
#include "tests/kit/temp_dir.h"

namespace qv::test {

// Effects of a load that the option tests leave out.
class NoSettingsEffects : public SettingsEffects {
  public:
    void HideWindow() override {}
    void ActivateServer() override {}
    void SetServerRoot(const std::string&) override {}
};

// The options after loading a "Quorvane.ini" of `text` over `options`.
inline ServerOptions LoadSettingsText(const std::string& text, ServerOptions options = {}) {
    TempDir app;
    WriteFile(app / "Quorvane.ini", text);
    StoreRegistry stores;
    NoSettingsEffects effects;
    LoadSettings(stores, app.path(), options, effects);
    return options;
}

}  // namespace qv::test
