#include "wayland_client.h"

#include <stdio.h>
#include <string.h>

struct wanted {
    const struct wl_interface* interface;
    void* bound;
};

static void on_global(void* data, struct wl_registry* registry, uint32_t name, const char* interface,
                      uint32_t version) {
    (void)version;
    struct wanted* wanted = data;
    if (wanted->bound == NULL && strcmp(interface, wanted->interface->name) == 0)
        wanted->bound = wl_registry_bind(registry, name, wanted->interface, 1);
}

static void on_global_remove(void* data, struct wl_registry* registry, uint32_t name) {
    (void)data;
    (void)registry;
    (void)name;
}

static const struct wl_registry_listener registry_listener = {on_global, on_global_remove};

struct wl_display* connect_with_global(const char* client, const struct wl_interface* interface,
                                       void** global) {
    struct wl_display* display = wl_display_connect(NULL);
    if (display == NULL) {
        fprintf(stderr, "%s: no Wayland display\n", client);
        return NULL;
    }
    struct wanted wanted = {interface, NULL};
    struct wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registry_listener, &wanted);
    wl_display_roundtrip(display);
    wl_registry_destroy(registry);
    if (wanted.bound == NULL) {
        fprintf(stderr, "%s: the compositor offers no %s\n", client, interface->name);
        wl_display_disconnect(display);
        return NULL;
    }
    *global = wanted.bound;
    return display;
}
