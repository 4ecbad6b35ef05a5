// The MCP half of the session's commands: "getMcpState", "startMcpServer" and the session's
// events that reach the MCP host. The host serves the tools on worker threads and hands each
// operation to the main loop, where it runs as an ordinary operation of the owning session.
#include <open62541/types.h>

#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "datatype/json_document.hpp"
#include "mcp-host/mcp_host.hpp"
#include "mcp-monitoring/monitor.hpp"
#include "session/session_commands.hpp"
#include "support/caught.hpp"

namespace xq::torvan {

McpHost& SessionCommands::mcpHost() {
    if (mcpHost_) return *mcpHost_;
    AnchorRef const anchor = lifetime_.ref();
    // Everything the host posts (hand-overs, sends, its notifications) is dropped once the
    // command half has shut down: the session's services may be gone by the task's turn.
    auto post = [queue = post_, anchor](McpHost::Task task) {
        queue([anchor, task = std::move(task)] {
            if (anchor.alive()) task();
        });
    };
    McpHost::PostDelayedCallback postDelayed;
    if (postDelayed_) {
        postDelayed = [queue = postDelayed_, anchor](std::chrono::milliseconds delay, McpHost::Task task) {
            queue(delay, [anchor, task = std::move(task)] {
                if (anchor.alive()) task();
            });
        };
    }
    // The host's texts are compact objects it wrote itself: they go to the page as they are,
    // each call's texts in one message (a turn's access records and the state counting them).
    auto publish = [this, anchor](std::vector<std::string> texts) {
        if (!anchor.alive()) return;
        NotificationBatch batch;
        batch.notifications.reserve(texts.size());
        for (std::string& text : texts) {
            if (!text.empty() && text.front() == '{') batch.notifications.push_back(McpNotification{std::move(text)});
        }
        if (!batch.notifications.empty()) deliverOnEventLoop(std::move(batch));
    };
    mcpHost_ =
        std::make_unique<McpHost>(std::move(post), owner_, std::move(publish), McpHostLimits{}, std::move(postDelayed));
    return *mcpHost_;
}

void SessionCommands::startMcpServer(std::uint64_t handle, StartMcpCommand const& command) {
    McpSettings const& settings = command.settings;
    if (!connection_.ready()) return sendCommandResult(handle, UA_STATUSCODE_BADNOTCONNECTED);
    if (mcpHost_ && mcpHost_->running()) return sendCommandResult(handle, UA_STATUSCODE_BADINVALIDSTATE);
    json::Document const stored(settings.json());
    if (!preferences_.updateMcpSettings(stored.root())) return sendCommandResult(handle, UA_STATUSCODE_BADNOTWRITABLE);
    profilesChanged_(true);
    publishSettings();
    bool started = false;
    try {
        started = mcpHost().start(settings.port, settings.access, settings.allowRemote, settings.requireToken);
    } catch (std::exception const&) {
        // No random bytes for the access token: nothing listens.
        logCaught("SessionCommands: starting the MCP server");
    }
    sendCommandResult(handle, started ? UA_STATUSCODE_GOOD : UA_STATUSCODE_BADINTERNALERROR);
}

void SessionCommands::stopMcpHost() {
    if (mcpHost_) mcpHost_->stop();
}

void SessionCommands::mcpConnectionLost(bool retrying) {
    if (!mcpHost_) return;
    // A connection that comes back keeps the server; its monitors are gone with the old one.
    if (retrying) {
        mcpHost_->connectionLost("uaDisconnected");
    } else {
        mcpHost_->stop();
    }
}

void SessionCommands::publishMcpState() {
    std::string state =
        mcpHost_ && mcpHost_->running()
            ? mcpHost_->stateJson()
            : stoppedMcpStateJson(preferences_.mcpSettings, mcpHost_ ? mcpHost_->lastError() : std::string());
    NotificationBatch batch;
    batch.notifications.push_back(McpNotification{std::move(state)});
    deliverOnEventLoop(std::move(batch));
    if (mcpHost_) mcpHost_->publishHistory();
}

void SessionCommands::serviceEnd() {
    if (mcpHost_) mcpHost_->flushMonitoring();
}

bool SessionCommands::sample(std::uint64_t monitoredItemId, std::string const& sampleJson) {
    return mcpHost_ ? mcpHost_->monitoringSample(monitoredItemId, sampleJson) : false;
}

void SessionCommands::subscriptionDeleted(std::uint64_t subscriptionId) {
    if (subscriptionId == monitoring::subscriptionHandle && mcpHost_) mcpHost_->connectionLost("subscriptionLost");
}

}  // namespace xq::torvan
