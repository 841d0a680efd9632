import type { EulaText } from "./types";

export const EULA_NL: EulaText = {
  intro: [
    "Sorvendale AG, Zwitserland (www.sorvendale.ch), hierna „Sorvendale”.",
    "Lees deze licentieovereenkomst voor eindgebruikers zorgvuldig voordat u Tavilorne Surface installeert of gebruikt. Door de software te installeren of te gebruiken aanvaardt u de voorwaarden; als u ze niet aanvaardt, installeer en gebruik de software dan niet.",
  ],
  sections: [
    {
      title: "1. ONDERWERP",
      body: [
        "Deze overeenkomst regelt het gebruik van Tavilorne Surface (de „software”), een bedieningsoppervlak voor omroepaudio dat DHD-cores bedient via de DHD Core API en Ember+, Lawo-cores via Ember+, een ingebouwde desktopmixer en digitale audioworkstations via RTP-MIDI, met de bijbehorende documentatie en updates.",
      ],
    },
    {
      title: "2. VERLENING VAN DE LICENTIE",
      body: [
        "De software wordt in licentie gegeven, niet verkocht. Sorvendale verleent u een niet-exclusieve, niet-overdraagbare licentie om de software te installeren en te gebruiken op computers die u bezit of beheert, voor het bedienen van omroepaudioapparatuur.",
        "Alle rechten die niet uitdrukkelijk worden verleend, blijven bij Sorvendale.",
      ],
    },
    {
      title: "3. VERDERE VERSPREIDING",
      body: [
        "U mag het ongewijzigde installatiebestand binnen uw eigen organisatie doorgeven. Elke andere verspreiding, in het bijzonder publicatie, verkoop of bundeling met andere producten, vereist de voorafgaande schriftelijke toestemming van Sorvendale.",
      ],
    },
    {
      title: "4. BEPERKINGEN",
      body: [
        "U mag de software niet verhuren, leasen, in sublicentie geven, decompileren, disassembleren of reverse-engineeren, behalve waar de wet dat uitdrukkelijk toestaat, en er geen auteursrechtvermeldingen of kenmerken uit verwijderen.",
      ],
    },
    {
      title: "5. COMPONENTEN VAN DERDEN",
      body: [
        "De software bevat componenten van derden, waaronder het lettertype Inter onder de SIL Open Font License 1.1, en gebruikt GTK, WebKitGTK en andere systeembibliotheken onder hun eigen licenties. Deze componenten blijven onder de licenties van hun auteurs, vermeld onder Over → Dankwoord; niets in deze overeenkomst beperkt de rechten die die licenties u geven.",
      ],
    },
    {
      title: "6. NETWERKVERBINDING",
      body: [
        "De software maakt bij het starten verbinding met de server van Sorvendale, om naar nieuws en een nieuwere versie te kijken, en telkens wanneer u op „Controleren op update” klikt. Een update wordt alleen gedownload als er een nieuwere versie wordt aangeboden, en wordt gecontroleerd voordat hij wordt geopend. Bij het openen van „Feedback” wordt gecontroleerd of de FAQ-pagina bereikbaar is; bij het versturen van feedback worden uw tekst, het opgegeven adres en uw programma-instellingen (zonder toegangstokens) per e-mail naar Sorvendale gestuurd.",
        "Daarnaast maakt de software alleen verbinding met de consoles, Ember+-providers en workstations die u instelt, en meldt zich bij het starten één keer aan op het lokale netwerk. Het serienummer in Over wordt op uw computer berekend en niet verzonden.",
      ],
    },
    {
      title: "7. GEEN GARANTIE",
      body: [
        "De software wordt geleverd „zoals hij is”, zonder enige uitdrukkelijke of stilzwijgende garantie, met inbegrip van maar niet beperkt tot garanties van verkoopbaarheid, geschiktheid voor een bepaald doel en niet-inbreuk. Sorvendale garandeert niet dat de software zonder onderbreking of fouten werkt.",
      ],
    },
    {
      title: "8. AANSPRAKELIJKHEID",
      body: [
        "Voor zover de wet dat toestaat, is Sorvendale niet aansprakelijk voor vorderingen, schade of andere verplichtingen die voortvloeien uit het gebruik van de software, met inbegrip van verlies van programmamateriaal of zendtijd, gegevens of winst. De aansprakelijkheid voor opzet en grove nalatigheid blijft onverlet.",
      ],
    },
    {
      title: "9. DUUR EN BEËINDIGING",
      body: [
        "Deze licentie geldt totdat zij wordt beëindigd. Zij eindigt automatisch als u een van de voorwaarden schendt; u moet dan stoppen met het gebruik van de software en alle kopieën verwijderen.",
      ],
    },
    {
      title: "10. TOEPASSELIJK RECHT EN BEVOEGDE RECHTER",
      body: [
        "Op deze overeenkomst is Zwitsers recht van toepassing, met uitsluiting van het Weens Koopverdrag van de Verenigde Naties. Bevoegd is de rechter van de statutaire zetel van Sorvendale AG.",
      ],
    },
    {
      title: "11. ZAKELIJKE FUNCTIES",
      body: [
        "Een organisatie kan de software voor haar gebruikers vooraf instellen via het siteconfiguratiebestand surface.cfg, bijvoorbeeld om eigen update-, web- en mailservers te gebruiken. Centrale uitrol, aangepaste builds en ondersteuningscontracten vereisen een afzonderlijke schriftelijke overeenkomst met Sorvendale.",
      ],
    },
  ],
  copyright: "Copyright © Sorvendale AG. Alle rechten voorbehouden.",
};
