#pragma once
// The fixture a page suite derives from: one run of the application for all the suite's
// tests, the page helpers on its WebDriver session, and a skip while the display fixture
// is not running.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "e2e/app_session.hpp"
#include "e2e/page_helpers.hpp"

namespace tarrow::e2e {

class PageSuite : public ::testing::Test, public PageHelpers {
protected:
    // Starts the suite's application (from SetUpTestSuite), when there is a display.
    static void start(const std::string& name, const std::function<void(const fs::path& home)>& prepare = {}) {
        if (!display()) return;
        session_ = std::make_unique<AppSession>(name, prepare);
        client_ = &session_->client();
    }

    static void TearDownTestSuite() {
        for (const std::string& problem : end_session(session_)) ADD_FAILURE() << problem;
        client_ = nullptr;
    }

    // A suite's own SetUp calls this first and returns when it skipped or failed.
    void SetUp() override {
        if (!display()) GTEST_SKIP() << "TARROW_DISPLAY is not set (the display fixture starts Xvfb)";
        ASSERT_NE(client_, nullptr);
        ASSERT_FALSE(client_->session().empty());
    }

    static inline std::unique_ptr<AppSession> session_;
};

}  // namespace tarrow::e2e
