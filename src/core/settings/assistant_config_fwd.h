#pragma once
// Forward declarations for code that only passes the assistant's provider entries around.
namespace qv {
struct ProviderConfig;
}
