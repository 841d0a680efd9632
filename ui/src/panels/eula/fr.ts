import type { EulaText } from "./types";

export const EULA_FR: EulaText = {
  intro: [
    "Sorvendale AG, Suisse (www.sorvendale.ch), ci-après « Sorvendale ».",
    "Veuillez lire attentivement ce contrat de licence utilisateur final avant d’installer ou d’utiliser Tavilorne Surface. En installant ou en utilisant le logiciel, vous en acceptez les conditions ; si vous ne les acceptez pas, n’installez pas et n’utilisez pas le logiciel.",
  ],
  sections: [
    {
      title: "1. OBJET",
      body: [
        "Le présent contrat régit l’utilisation de Tavilorne Surface (le « logiciel »), une surface de contrôle pour l’audio de radiodiffusion qui pilote les cores DHD par la DHD Core API et Ember+, les cores Lawo par Ember+, un mixeur de bureau intégré et des stations audionumériques via RTP-MIDI, ainsi que sa documentation et ses mises à jour.",
      ],
    },
    {
      title: "2. CONCESSION DE LICENCE",
      body: [
        "Le logiciel est concédé sous licence, et non vendu. Sorvendale vous accorde une licence non exclusive et non transférable pour installer et utiliser le logiciel sur des ordinateurs que vous possédez ou contrôlez, afin d’exploiter des équipements audio de radiodiffusion.",
        "Tous les droits qui ne sont pas expressément concédés restent à Sorvendale.",
      ],
    },
    {
      title: "3. REDISTRIBUTION",
      body: [
        "Vous pouvez transmettre l’image d’installation non modifiée au sein de votre propre organisation. Toute autre diffusion, notamment la publication, la vente ou l’intégration du logiciel à d’autres produits, requiert l’accord écrit préalable de Sorvendale.",
      ],
    },
    {
      title: "4. RESTRICTIONS",
      body: [
        "Vous ne pouvez ni louer, ni donner en crédit-bail, ni sous-licencier, ni décompiler, ni désassembler, ni faire de l’ingénierie inverse du logiciel, sauf si la loi le permet expressément, ni en retirer les mentions de droits d’auteur ou les marquages.",
      ],
    },
    {
      title: "5. COMPOSANTS DE TIERS",
      body: [
        "Le logiciel contient des composants de tiers, parmi lesquels la police Inter sous SIL Open Font License 1.1, et utilise GTK, WebKitGTK et d’autres bibliothèques système sous leurs propres licences. Ces composants restent soumis aux licences de leurs auteurs, énumérées sous À propos → Crédits ; le présent contrat ne restreint aucun des droits que ces licences vous accordent.",
      ],
    },
    {
      title: "6. CONNEXION RÉSEAU",
      body: [
        "Le logiciel se connecte au serveur de Sorvendale au démarrage, pour chercher des actualités et une version plus récente, et chaque fois que vous cliquez sur « Rechercher une mise à jour ». Une mise à jour n’est téléchargée que si une version plus récente est proposée, et elle est vérifiée avant d’être ouverte. L’ouverture de « Commentaires » vérifie si la page FAQ est accessible ; l’envoi d’un commentaire transmet par e-mail à Sorvendale le texte que vous avez écrit, l’adresse indiquée et les réglages du programme (sans jetons d’accès).",
        "En dehors de cela, le logiciel ne se connecte qu’aux consoles, fournisseurs Ember+ et stations que vous configurez, et s’annonce une fois sur le réseau local au démarrage. Le numéro de série affiché dans À propos est calculé sur votre ordinateur et n’est pas transmis.",
      ],
    },
    {
      title: "7. ABSENCE DE GARANTIE",
      body: [
        "Le logiciel est fourni « tel quel », sans garantie d’aucune sorte, expresse ou implicite, y compris, sans s’y limiter, les garanties de qualité marchande, d’adéquation à un usage particulier et d’absence de contrefaçon. Sorvendale ne garantit pas que le logiciel fonctionne sans interruption ni erreur.",
      ],
    },
    {
      title: "8. RESPONSABILITÉ",
      body: [
        "Dans la mesure permise par la loi, Sorvendale n’est pas responsable des réclamations, dommages ou autres obligations découlant de l’utilisation du logiciel, y compris la perte de matériel de programme ou de temps d’antenne, la perte de données ou le manque à gagner. La responsabilité pour faute intentionnelle et négligence grave demeure réservée.",
      ],
    },
    {
      title: "9. DURÉE ET RÉSILIATION",
      body: [
        "La présente licence s’applique jusqu’à sa résiliation. Elle prend fin automatiquement si vous enfreignez l’une de ses conditions ; vous devez alors cesser d’utiliser le logiciel et en supprimer toutes les copies.",
      ],
    },
    {
      title: "10. DROIT APPLICABLE ET FOR",
      body: [
        "Le présent contrat est soumis au droit suisse, à l’exclusion de la Convention des Nations Unies sur les contrats de vente internationale de marchandises. Le for est au siège de Sorvendale AG.",
      ],
    },
    {
      title: "11. FONCTIONS ENTREPRISE",
      body: [
        "Une organisation peut préconfigurer le logiciel pour ses utilisateurs au moyen du fichier de configuration de site surface.cfg, par exemple pour utiliser ses propres serveurs de mise à jour, web et de messagerie. Le déploiement centralisé, les versions personnalisées et les contrats de support font l’objet d’un accord écrit séparé avec Sorvendale.",
      ],
    },
  ],
  copyright: "Copyright © Sorvendale AG. Tous droits réservés.",
};
