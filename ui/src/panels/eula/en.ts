import type { EulaText } from "./types";

export const EULA_EN: EulaText = {
  intro: [
    "Sorvendale AG, Switzerland (www.sorvendale.ch), hereinafter “Sorvendale”.",
    "Please read this End User License Agreement carefully before installing or using Tavilorne Surface. By installing or using the software you accept its terms; if you do not accept them, do not install or use the software.",
  ],
  sections: [
    {
      title: "1. SUBJECT MATTER",
      body: [
        "This agreement governs your use of Tavilorne Surface (the “software”), a control surface for broadcast audio that operates DHD cores through the DHD Core API and Ember+, Lawo cores through Ember+, a built-in desktop mixer, and digital audio workstations over RTP-MIDI, together with its documentation and updates.",
      ],
    },
    {
      title: "2. GRANT OF LICENCE",
      body: [
        "The software is licensed, not sold. Sorvendale grants you a non-exclusive, non-transferable licence to install and use the software on computers that you own or control, for the purpose of operating broadcast audio equipment.",
        "All rights not expressly granted remain with Sorvendale.",
      ],
    },
    {
      title: "3. REDISTRIBUTION",
      body: [
        "You may pass the unmodified installer image on within your own organisation. Any other distribution, in particular publishing, selling or bundling the software with other products, requires the prior written consent of Sorvendale.",
      ],
    },
    {
      title: "4. RESTRICTIONS",
      body: [
        "You may not rent, lease, sublicense, decompile, disassemble or reverse engineer the software, except where the law expressly permits it, nor remove copyright notices or labels from it.",
      ],
    },
    {
      title: "5. THIRD-PARTY COMPONENTS",
      body: [
        "The software contains components of third parties, among them the Inter typeface under the SIL Open Font License 1.1, and uses GTK, WebKitGTK and other system libraries under their own licences. These components remain under the licences of their authors, listed under About → Credits; nothing in this agreement restricts the rights that those licences grant you.",
      ],
    },
    {
      title: "6. NETWORK CONNECTION",
      body: [
        "The software connects to Sorvendale's server at start-up, to look for news and for a newer version, and whenever you click Check for Update. An update is downloaded only when a newer version is offered, and it is verified before it is opened. Opening Feedback checks whether the FAQ page can be reached; sending feedback transmits the text you wrote, the address you gave and your program settings (without access tokens) by e-mail to Sorvendale.",
        "Apart from that, the software connects only to the consoles, Ember+ providers and workstations that you configure, and announces itself once on the local network at start-up. The machine serial shown in About is computed on your computer and is not transmitted.",
      ],
    },
    {
      title: "7. NO WARRANTY",
      body: [
        "The software is provided “as is”, without warranty of any kind, express or implied, including but not limited to the warranties of merchantability, fitness for a particular purpose and non-infringement. Sorvendale does not warrant that the software runs without interruption or error.",
      ],
    },
    {
      title: "8. LIABILITY",
      body: [
        "To the extent permitted by law, Sorvendale is not liable for any claim, damages or other liability arising from the use of the software, including loss of programme material or air time, loss of data or loss of profit. Liability for intent and gross negligence remains unaffected.",
      ],
    },
    {
      title: "9. TERM AND TERMINATION",
      body: [
        "This licence applies until it is terminated. It ends automatically if you breach any of its terms; you must then stop using the software and delete all copies of it.",
      ],
    },
    {
      title: "10. GOVERNING LAW AND VENUE",
      body: [
        "This agreement is governed by Swiss law, excluding the United Nations Convention on Contracts for the International Sale of Goods. The place of jurisdiction is the registered office of Sorvendale AG.",
      ],
    },
    {
      title: "11. ENTERPRISE FUNCTIONS",
      body: [
        "An organisation may preconfigure the software for its users through the site configuration file surface.cfg, for example to use its own update, web and mail servers. Central deployment, customised builds and support agreements are subject to a separate written agreement with Sorvendale.",
      ],
    },
  ],
  copyright: "Copyright © Sorvendale AG. All rights reserved.",
};
