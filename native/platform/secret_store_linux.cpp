#include "platform/secret_store.h"

#include <libsecret/secret.h>

namespace velmo::platform {
namespace {

constexpr const char* kEntryAttribute = "entry";
constexpr const char* kEntryName = "anthropic-api-key";
constexpr const char* kEntryLabel = "velmo Desktop: Anthropic API key";

const SecretSchema* api_key_schema() {
  static const SecretSchema schema = {
      kApiKeySchemaName,
      SECRET_SCHEMA_NONE,
      {{kEntryAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

// A refused or dismissed unlock leaves the entry locked; the store's own words
// for it differ by call and by service, so it is named the same way always.
Failure failure_from(GError* error) {
  Failure failure{g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED) ? kKeyringLocked : error->message};
  g_error_free(error);
  return failure;
}

// The entry, unlocked with the secret loaded when the system agreed to unlock
// it; nothing when none is stored.
Result<SecretItem*> find_entry() {
  GHashTable* attributes = secret_attributes_build(api_key_schema(), kEntryAttribute, kEntryName, nullptr);
  GError* error = nullptr;
  GList* items = secret_service_search_sync(
      nullptr, api_key_schema(), attributes,
      static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), nullptr, &error);
  g_hash_table_unref(attributes);
  if (error) return failure_from(error);
  SecretItem* item = items ? SECRET_ITEM(g_object_ref(items->data)) : nullptr;
  g_list_free_full(items, g_object_unref);
  return item;
}

// The entry's secret. One that the search could not load (its unlock was
// refused) is asked for once more, so that the service itself says why; the
// entry's own locked flag may be stale in this process.
Result<SecretValue*> secret_of(SecretItem* item) {
  if (SecretValue* loaded = secret_item_get_secret(item)) return loaded;
  GError* error = nullptr;
  if (!secret_item_load_secret_sync(item, nullptr, &error)) return failure_from(error);
  return secret_item_get_secret(item);
}

}  // namespace

Result<std::monostate> store_api_key(std::string_view api_key) {
  // The store takes text up to its first NUL: such a key would be saved cut short.
  if (api_key.find('\0') != std::string_view::npos) return Failure{"the API key holds a NUL byte"};
  const std::string secret(api_key);
  GError* error = nullptr;
  const gboolean stored = secret_password_store_sync(
      api_key_schema(), SECRET_COLLECTION_DEFAULT, kEntryLabel, secret.c_str(), nullptr, &error,
      kEntryAttribute, kEntryName, nullptr);
  if (!stored) return failure_from(error);
  return std::monostate{};
}

// Asks the system to unlock the entry as a save does: a keyring that stayed
// locked is a failure of the read, never a key that is not stored.
Result<std::optional<std::string>> load_api_key() {
  Result<SecretItem*> item = find_entry();
  if (!item) return Failure{item.error()};
  if (!*item) return std::optional<std::string>{};
  Result<SecretValue*> value = secret_of(*item);
  g_object_unref(*item);
  if (!value) return Failure{value.error()};
  if (!*value) return std::optional<std::string>{};
  // A secret that is not text (written by another program) counts as no key.
  const gchar* text = secret_value_get_text(*value);
  std::optional<std::string> api_key = text ? std::optional<std::string>{text} : std::nullopt;
  secret_value_unref(*value);
  return api_key;
}

}  // namespace velmo::platform
