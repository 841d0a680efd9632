/* The second floor of the start-up benchmark: the same smallest window, kept hidden until its
   blank page asks for it through a script message, as the program's window waits for its page.
   Its start therefore holds the web process's start and a page's first script. */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static void on_show(WebKitUserContentManager* content, WebKitJavascriptResult* result, gpointer window) {
    (void)content;
    (void)result;
    gtk_widget_show_all(GTK_WIDGET(window));
}

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Startup Floor");
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler(content, "show");
    g_signal_connect(content, "script-message-received::show", G_CALLBACK(on_show), window);
    GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view),
                              "<!DOCTYPE html><script>"
                              "window.webkit.messageHandlers.show.postMessage(null)</script>",
                              "about:blank");
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    gtk_main();
    return 0;
}
