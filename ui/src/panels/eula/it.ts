import type { EulaText } from "./types";

export const EULA_IT: EulaText = {
  intro: [
    "Sorvendale AG, Svizzera (www.sorvendale.ch), di seguito «Sorvendale».",
    "Leggere attentamente il presente contratto di licenza con l’utente finale prima di installare o utilizzare Tavilorne Surface. Installando o utilizzando il software se ne accettano le condizioni; chi non le accetta non deve installare né utilizzare il software.",
  ],
  sections: [
    {
      title: "1. OGGETTO",
      body: [
        "Il presente contratto disciplina l’uso di Tavilorne Surface (il «software»), una superficie di controllo per l’audio broadcast che comanda core DHD tramite la DHD Core API ed Ember+, core Lawo tramite Ember+, un mixer desktop integrato e workstation audio digitali via RTP-MIDI, insieme alla relativa documentazione e agli aggiornamenti.",
      ],
    },
    {
      title: "2. CONCESSIONE DELLA LICENZA",
      body: [
        "Il software viene concesso in licenza, non venduto. Sorvendale concede una licenza non esclusiva e non trasferibile per installare e utilizzare il software su computer di proprietà o sotto il controllo del licenziatario, allo scopo di gestire apparecchiature audio broadcast.",
        "Tutti i diritti non espressamente concessi restano a Sorvendale.",
      ],
    },
    {
      title: "3. RIDISTRIBUZIONE",
      body: [
        "L’immagine di installazione non modificata può essere trasmessa all’interno della propria organizzazione. Qualsiasi altra distribuzione, in particolare la pubblicazione, la vendita o l’abbinamento del software ad altri prodotti, richiede il previo consenso scritto di Sorvendale.",
      ],
    },
    {
      title: "4. LIMITAZIONI",
      body: [
        "È vietato noleggiare, concedere in leasing, concedere in sublicenza, decompilare, disassemblare o decodificare il software, salvo nei casi espressamente consentiti dalla legge, nonché rimuoverne le note di copyright o i contrassegni.",
      ],
    },
    {
      title: "5. COMPONENTI DI TERZI",
      body: [
        "Il software contiene componenti di terzi, tra cui il carattere Inter con licenza SIL Open Font License 1.1, e utilizza GTK, WebKitGTK e altre librerie di sistema con le rispettive licenze. Tali componenti restano soggetti alle licenze dei loro autori, elencate in Informazioni → Riconoscimenti; nulla nel presente contratto limita i diritti concessi da tali licenze.",
      ],
    },
    {
      title: "6. CONNESSIONE DI RETE",
      body: [
        "Il software si collega al server di Sorvendale all’avvio, per cercare novità e una versione più recente, e ogni volta che si fa clic su «Cerca aggiornamenti». Un aggiornamento viene scaricato solo se è offerta una versione più recente e viene verificato prima di essere aperto. L’apertura di «Feedback» controlla se la pagina delle FAQ è raggiungibile; l’invio di un feedback trasmette a Sorvendale via e-mail il testo scritto, l’indirizzo indicato e le impostazioni del programma (senza token di accesso).",
        "Oltre a ciò, il software si collega solo alle console, ai provider Ember+ e alle workstation configurati dall’utente e si annuncia una volta nella rete locale all’avvio. Il numero di serie mostrato in Informazioni è calcolato sul computer dell’utente e non viene trasmesso.",
      ],
    },
    {
      title: "7. ESCLUSIONE DI GARANZIA",
      body: [
        "Il software è fornito «così com’è», senza garanzie di alcun tipo, esplicite o implicite, incluse, a titolo esemplificativo, le garanzie di commerciabilità, idoneità a uno scopo particolare e non violazione. Sorvendale non garantisce che il software funzioni senza interruzioni o errori.",
      ],
    },
    {
      title: "8. RESPONSABILITÀ",
      body: [
        "Nei limiti consentiti dalla legge, Sorvendale non risponde di pretese, danni o altre responsabilità derivanti dall’uso del software, compresa la perdita di materiale di programma o di tempo di trasmissione, di dati o di profitto. Resta salva la responsabilità per dolo e colpa grave.",
      ],
    },
    {
      title: "9. DURATA E RISOLUZIONE",
      body: [
        "La presente licenza vale fino alla sua risoluzione. Termina automaticamente in caso di violazione di una qualsiasi delle sue condizioni; in tal caso occorre cessare l’uso del software e cancellarne tutte le copie.",
      ],
    },
    {
      title: "10. DIRITTO APPLICABILE E FORO",
      body: [
        "Il presente contratto è regolato dal diritto svizzero, con esclusione della Convenzione delle Nazioni Unite sui contratti di compravendita internazionale di merci. Il foro competente è quello della sede di Sorvendale AG.",
      ],
    },
    {
      title: "11. FUNZIONI AZIENDALI",
      body: [
        "Un’organizzazione può preconfigurare il software per i propri utenti tramite il file di configurazione del sito surface.cfg, ad esempio per utilizzare i propri server di aggiornamento, web e posta. La distribuzione centralizzata, le build personalizzate e i contratti di assistenza richiedono un accordo scritto separato con Sorvendale.",
      ],
    },
  ],
  copyright: "Copyright © Sorvendale AG. Tutti i diritti riservati.",
};
