// A mono sine source that drives its own graph, as a sound card does: a PipeWire stream shown as
// an Audio/Source that, while it drives, starts every cycle itself on a timer of the real-time
// data thread and fills it with one quantum of the tone, at amplitude 0.5, 32-bit float.  While
// another node drives, it fills each cycle it is asked for.  Its samples never break off,
// whatever the load: a late tick makes a late cycle, not a missing one.
// Built with the tests (tests/desktop) and started by scripts/pipewire-env.sh.
// Usage: pipewire-tone NODE_NAME DESCRIPTION FREQUENCY RATE   (runs until SIGTERM or SIGINT)
#include <math.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>

// What a cycle holds when the graph suggests no size.
#define FALLBACK_FRAMES 1024
// A tick this far behind its time starts a new timeline instead of hurrying to catch up.
#define CATCH_UP_LIMIT_NSEC (200 * SPA_NSEC_PER_MSEC)
// How often it looks whether it drives while it does not, and how soon it tries again when the
// graph has not given a buffer back.
#define IDLE_TICK_NSEC (10 * SPA_NSEC_PER_MSEC)
#define RETRY_NSEC SPA_NSEC_PER_MSEC

struct tone {
    struct pw_main_loop* main_loop;
    struct pw_loop* data_loop;
    struct pw_stream* stream;
    struct spa_source* timer;
    double frequency;
    uint32_t rate;
    double phase;             // of the next sample, in turns
    uint64_t next_tick_nsec;  // CLOCK_MONOTONIC: when the samples so far have played
    uint32_t last_frames;     // what the last cycle held
    atomic_bool streaming;
};

static uint64_t now_nsec(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return SPA_TIMESPEC_TO_NSEC(&now);
}

static void fill(struct tone* tone) {
    struct pw_buffer* buffer = pw_stream_dequeue_buffer(tone->stream);
    if (buffer == NULL)
        return;
    struct spa_data* data = &buffer->buffer->datas[0];
    float* samples = data->data;
    if (samples == NULL)
        return;
    uint32_t frames = data->maxsize / sizeof(float);
    const uint32_t wanted = buffer->requested > 0 ? (uint32_t)buffer->requested : FALLBACK_FRAMES;
    if (wanted < frames)
        frames = wanted;
    const double step = tone->frequency / tone->rate;
    for (uint32_t i = 0; i < frames; ++i) {
        samples[i] = (float)(0.5 * sin(2.0 * M_PI * tone->phase));
        tone->phase += step;
        if (tone->phase >= 1.0)
            tone->phase -= 1.0;
    }
    data->chunk->offset = 0;
    data->chunk->stride = sizeof(float);
    data->chunk->size = frames * sizeof(float);
    buffer->size = frames;
    tone->last_frames = frames;
    pw_stream_queue_buffer(tone->stream, buffer);
}

static void on_process(void* user) {
    fill(user);
}

// While it drives, the next tick comes when the samples of this one have played at the tone's
// rate.  A tick that finds no buffer back from the graph (the cycle before has not ended) tries
// again soon without moving that time, so the tone keeps its rate through a stall.
static void on_tick(void* user, uint64_t expirations) {
    (void)expirations;
    struct tone* tone = user;
    const uint64_t now = now_nsec();
    uint64_t next = now + IDLE_TICK_NSEC;
    if (atomic_load(&tone->streaming) && pw_stream_is_driving(tone->stream)) {
        tone->last_frames = 0;
        pw_stream_trigger_process(tone->stream);
        if (tone->last_frames == 0) {
            next = now + RETRY_NSEC;
        } else {
            tone->next_tick_nsec += (uint64_t)tone->last_frames * SPA_NSEC_PER_SEC / tone->rate;
            if (tone->next_tick_nsec + CATCH_UP_LIMIT_NSEC < now)
                tone->next_tick_nsec = now;
            next = tone->next_tick_nsec;
        }
    } else {
        tone->next_tick_nsec = next;
    }
    struct timespec at;
    at.tv_sec = (time_t)(next / SPA_NSEC_PER_SEC);
    at.tv_nsec = (long)(next % SPA_NSEC_PER_SEC);
    pw_loop_update_timer(tone->data_loop, tone->timer, &at, NULL, true);
}

static int start_timer(struct spa_loop* loop, bool async, uint32_t seq, const void* data, size_t size,
                       void* user) {
    (void)loop, (void)async, (void)seq, (void)data, (void)size;
    struct tone* tone = user;
    tone->timer = pw_loop_add_timer(tone->data_loop, on_tick, tone);
    if (tone->timer == NULL)
        return -1;
    tone->next_tick_nsec = now_nsec();
    struct timespec soon = {0, 1};
    return pw_loop_update_timer(tone->data_loop, tone->timer, &soon, NULL, false);
}

static int stop_timer(struct spa_loop* loop, bool async, uint32_t seq, const void* data, size_t size,
                      void* user) {
    (void)loop, (void)async, (void)seq, (void)data, (void)size;
    struct tone* tone = user;
    pw_loop_destroy_source(tone->data_loop, tone->timer);
    return 0;
}

static void on_state_changed(void* user, enum pw_stream_state old, enum pw_stream_state state,
                             const char* error) {
    (void)old;
    struct tone* tone = user;
    atomic_store(&tone->streaming, state == PW_STREAM_STATE_STREAMING);
    if (state == PW_STREAM_STATE_ERROR || state == PW_STREAM_STATE_UNCONNECTED) {
        fprintf(stderr, "pipewire-tone: %s\n", error != NULL ? error : "disconnected");
        pw_main_loop_quit(tone->main_loop);
    }
}

static const struct pw_stream_events stream_events = {
    PW_VERSION_STREAM_EVENTS,
    .state_changed = on_state_changed,
    .process = on_process,
};

static void on_signal(void* user, int signal_number) {
    (void)signal_number;
    pw_main_loop_quit(((struct tone*)user)->main_loop);
}

int main(int argc, char** argv) {
    if (argc != 5) {
        fprintf(stderr, "usage: %s NODE_NAME DESCRIPTION FREQUENCY RATE\n", argv[0]);
        return 2;
    }
    pw_init(&argc, &argv);
    struct tone tone = {0};
    tone.frequency = atof(argv[3]);
    tone.rate = (uint32_t)atol(argv[4]);
    if (tone.frequency <= 0.0 || tone.rate == 0) {
        fprintf(stderr, "pipewire-tone: bad frequency or rate\n");
        return 2;
    }
    tone.main_loop = pw_main_loop_new(NULL);
    struct pw_loop* loop = pw_main_loop_get_loop(tone.main_loop);
    pw_loop_add_signal(loop, SIGTERM, on_signal, &tone);
    pw_loop_add_signal(loop, SIGINT, on_signal, &tone);

    // client-rt.conf gives the data thread real-time priority, as a sound card's thread has.
    struct pw_context* context =
        pw_context_new(loop, pw_properties_new(PW_KEY_CONFIG_NAME, "client-rt.conf", NULL), 0);
    struct pw_core* core = context != NULL ? pw_context_connect(context, NULL, 0) : NULL;
    if (core == NULL) {
        fprintf(stderr, "pipewire-tone: cannot connect to PipeWire\n");
        return 1;
    }
    tone.data_loop = pw_data_loop_get_loop(pw_context_get_data_loop(context));

    char rate[16];
    snprintf(rate, sizeof rate, "1/%u", tone.rate);
    tone.stream = pw_stream_new(
        core, argv[1],
        pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Source", PW_KEY_MEDIA_CLASS,
                          "Audio/Source", PW_KEY_NODE_NAME, argv[1], PW_KEY_NODE_DESCRIPTION, argv[2],
                          PW_KEY_NODE_RATE, rate, PW_KEY_PRIORITY_DRIVER, "2000", NULL));
    struct spa_hook listener;
    pw_stream_add_listener(tone.stream, &listener, &stream_events, &tone);

    uint8_t pod[1024];
    struct spa_pod_builder builder = SPA_POD_BUILDER_INIT(pod, sizeof pod);
    struct spa_audio_info_raw format = {.format = SPA_AUDIO_FORMAT_F32,
                                        .rate = tone.rate,
                                        .channels = 1,
                                        .position = {SPA_AUDIO_CHANNEL_MONO}};
    const struct spa_pod* params[1] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &format)};
    if (pw_stream_connect(tone.stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                          PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS,
                          params, 1) < 0) {
        fprintf(stderr, "pipewire-tone: cannot connect the stream\n");
        return 1;
    }
    if (pw_loop_invoke(tone.data_loop, start_timer, 0, NULL, 0, true, &tone) < 0) {
        fprintf(stderr, "pipewire-tone: cannot start the timer\n");
        return 1;
    }
    pw_main_loop_run(tone.main_loop);
    pw_loop_invoke(tone.data_loop, stop_timer, 0, NULL, 0, true, &tone);
    pw_stream_destroy(tone.stream);
    pw_core_disconnect(core);
    pw_context_destroy(context);
    pw_main_loop_destroy(tone.main_loop);
    pw_deinit();
    return 0;
}
