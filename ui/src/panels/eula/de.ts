import type { EulaText } from "./types";

export const EULA_DE: EulaText = {
  intro: [
    "Sorvendale AG, Schweiz (www.sorvendale.ch), nachfolgend „Sorvendale“.",
    "Bitte lesen Sie diese Endbenutzer-Lizenzvereinbarung sorgfältig, bevor Sie Tavilorne Surface installieren oder verwenden. Mit der Installation oder Verwendung der Software nehmen Sie ihre Bedingungen an; wenn Sie sie nicht annehmen, installieren und verwenden Sie die Software nicht.",
  ],
  sections: [
    {
      title: "1. GEGENSTAND",
      body: [
        "Diese Vereinbarung regelt die Nutzung von Tavilorne Surface (die „Software“), einer Bedienoberfläche für Rundfunk-Audio, die DHD-Cores über die DHD Core API und Ember+, Lawo-Cores über Ember+, einen eingebauten Desktop-Mixer sowie digitale Audio-Workstations über RTP-MIDI bedient, samt Dokumentation und Updates.",
      ],
    },
    {
      title: "2. LIZENZEINRÄUMUNG",
      body: [
        "Die Software wird lizenziert, nicht verkauft. Sorvendale räumt Ihnen eine nicht ausschließliche, nicht übertragbare Lizenz ein, die Software auf Computern, die Ihnen gehören oder die Sie kontrollieren, zu installieren und zum Bedienen von Rundfunk-Audiotechnik zu verwenden.",
        "Alle nicht ausdrücklich eingeräumten Rechte verbleiben bei Sorvendale.",
      ],
    },
    {
      title: "3. WEITERGABE",
      body: [
        "Sie dürfen das unveränderte Installationsabbild innerhalb Ihrer eigenen Organisation weitergeben. Jede andere Verbreitung, insbesondere Veröffentlichung, Verkauf oder Bündelung mit anderen Produkten, bedarf der vorherigen schriftlichen Zustimmung von Sorvendale.",
      ],
    },
    {
      title: "4. EINSCHRÄNKUNGEN",
      body: [
        "Sie dürfen die Software weder vermieten, verleasen, unterlizenzieren, dekompilieren, disassemblieren noch zurückentwickeln, soweit das Gesetz dies nicht ausdrücklich erlaubt, und keine Urheberrechtsvermerke oder Kennzeichnungen daraus entfernen.",
      ],
    },
    {
      title: "5. KOMPONENTEN DRITTER",
      body: [
        "Die Software enthält Komponenten Dritter, darunter die Schrift Inter unter der SIL Open Font License 1.1, und verwendet GTK, WebKitGTK und weitere Systembibliotheken unter deren eigenen Lizenzen. Diese Komponenten bleiben unter den Lizenzen ihrer Urheber, aufgeführt unter Über → Danksagungen; diese Vereinbarung schränkt die Rechte, die Ihnen jene Lizenzen gewähren, nicht ein.",
      ],
    },
    {
      title: "6. NETZWERKVERBINDUNG",
      body: [
        "Die Software verbindet sich beim Start mit dem Server von Sorvendale, um nach Neuigkeiten und einer neueren Version zu sehen, und jedes Mal, wenn Sie auf „Nach Update suchen“ klicken. Ein Update wird nur heruntergeladen, wenn eine neuere Version angeboten wird, und vor dem Öffnen geprüft. Beim Öffnen von „Feedback“ wird geprüft, ob die FAQ-Seite erreichbar ist; beim Senden von Feedback werden Ihr Text, die angegebene Adresse und Ihre Programmeinstellungen (ohne Zugangstokens) per E-Mail an Sorvendale übermittelt.",
        "Darüber hinaus verbindet sich die Software nur mit den Konsolen, Ember+-Providern und Workstations, die Sie einrichten, und meldet sich beim Start einmal im lokalen Netzwerk. Die in Über angezeigte Seriennummer wird auf Ihrem Computer berechnet und nicht übertragen.",
      ],
    },
    {
      title: "7. KEINE GEWÄHRLEISTUNG",
      body: [
        "Die Software wird „wie besehen“ bereitgestellt, ohne ausdrückliche oder stillschweigende Gewährleistung jeglicher Art, einschließlich, aber nicht beschränkt auf die Gewährleistung der Marktgängigkeit, der Eignung für einen bestimmten Zweck und der Nichtverletzung von Rechten. Sorvendale gewährleistet nicht, dass die Software unterbrechungs- oder fehlerfrei läuft.",
      ],
    },
    {
      title: "8. HAFTUNG",
      body: [
        "Soweit gesetzlich zulässig, haftet Sorvendale nicht für Ansprüche, Schäden oder sonstige Verbindlichkeiten aus der Verwendung der Software, einschließlich des Verlusts von Programmmaterial oder Sendezeit, von Daten oder entgangenen Gewinns. Die Haftung für Vorsatz und grobe Fahrlässigkeit bleibt unberührt.",
      ],
    },
    {
      title: "9. DAUER UND BEENDIGUNG",
      body: [
        "Diese Lizenz gilt, bis sie beendet wird. Sie endet automatisch, wenn Sie gegen eine ihrer Bedingungen verstoßen; Sie müssen die Software dann nicht mehr verwenden und alle Kopien löschen.",
      ],
    },
    {
      title: "10. ANWENDBARES RECHT UND GERICHTSSTAND",
      body: [
        "Diese Vereinbarung untersteht schweizerischem Recht unter Ausschluss des Übereinkommens der Vereinten Nationen über Verträge über den internationalen Warenkauf. Gerichtsstand ist der Sitz der Sorvendale AG.",
      ],
    },
    {
      title: "11. UNTERNEHMENSFUNKTIONEN",
      body: [
        "Eine Organisation kann die Software für ihre Benutzer über die Standortkonfigurationsdatei surface.cfg vorkonfigurieren, etwa um eigene Update-, Web- und Mailserver zu verwenden. Zentrale Verteilung, angepasste Builds und Supportverträge bedürfen einer separaten schriftlichen Vereinbarung mit Sorvendale.",
      ],
    },
  ],
  copyright: "Copyright © Sorvendale AG. Alle Rechte vorbehalten.",
};
