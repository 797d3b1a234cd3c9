// A controller on the ALSA sequencer for the MIDI program script: client "zorvi-test" with one
// readable port "fader". Prints the port's listed name, then sends each line of standard input
// ("STATUS DATA1 DATA2", a control change or a note) to the port's subscribers.
#include <alsa/asoundlib.h>

#include <cstdio>
#include <iostream>
#include <string>

int main() {
    snd_seq_t *seq = nullptr;
    if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_OUTPUT, 0) < 0) {
        std::fprintf(stderr, "midi_seq_send: no sequencer\n");
        return 1;
    }
    snd_seq_set_client_name(seq, "zorvi-test");
    const int port =
        snd_seq_create_simple_port(seq, "fader", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
                                   SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    if (port < 0) {
        std::fprintf(stderr, "midi_seq_send: no port\n");
        return 1;
    }
    std::printf("zorvi-test:fader\n");
    std::fflush(stdout);
    unsigned status = 0, d1 = 0, d2 = 0;
    while (std::cin >> status >> d1 >> d2) {
        snd_seq_event_t ev;
        snd_seq_ev_clear(&ev);
        snd_seq_ev_set_source(&ev, port);
        snd_seq_ev_set_subs(&ev);
        snd_seq_ev_set_direct(&ev);
        const int channel = int(status & 0x0f);
        if ((status & 0xf0) == 0xb0)
            snd_seq_ev_set_controller(&ev, channel, d1, int(d2));
        else if ((status & 0xf0) == 0x90)
            snd_seq_ev_set_noteon(&ev, channel, int(d1), int(d2));
        else
            continue;
        snd_seq_event_output_direct(seq, &ev);
    }
    snd_seq_close(seq);
    return 0;
}
