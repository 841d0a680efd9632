import type { EulaText } from "./types";

export const EULA_ES: EulaText = {
  intro: [
    "Sorvendale AG, Suiza (www.sorvendale.ch), en adelante «Sorvendale».",
    "Lea atentamente este contrato de licencia de usuario final antes de instalar o utilizar Tavilorne Surface. Al instalar o utilizar el software acepta sus condiciones; si no las acepta, no instale ni utilice el software.",
  ],
  sections: [
    {
      title: "1. OBJETO",
      body: [
        "Este contrato regula el uso de Tavilorne Surface (el «software»), una superficie de control para audio de radiodifusión que maneja cores DHD mediante la DHD Core API y Ember+, cores Lawo mediante Ember+, un mezclador de escritorio integrado y estaciones de trabajo de audio digital por RTP-MIDI, junto con su documentación y sus actualizaciones.",
      ],
    },
    {
      title: "2. CONCESIÓN DE LICENCIA",
      body: [
        "El software se licencia, no se vende. Sorvendale le concede una licencia no exclusiva e intransferible para instalar y utilizar el software en ordenadores de su propiedad o bajo su control, con el fin de operar equipos de audio de radiodifusión.",
        "Todos los derechos no concedidos expresamente siguen perteneciendo a Sorvendale.",
      ],
    },
    {
      title: "3. REDISTRIBUCIÓN",
      body: [
        "Puede entregar la imagen de instalación sin modificar dentro de su propia organización. Cualquier otra distribución, en particular la publicación, la venta o la inclusión del software en otros productos, requiere el consentimiento previo por escrito de Sorvendale.",
      ],
    },
    {
      title: "4. RESTRICCIONES",
      body: [
        "No puede alquilar, arrendar, sublicenciar, descompilar, desensamblar ni aplicar ingeniería inversa al software, salvo cuando la ley lo permita expresamente, ni eliminar de él avisos de derechos de autor o marcas.",
      ],
    },
    {
      title: "5. COMPONENTES DE TERCEROS",
      body: [
        "El software contiene componentes de terceros, entre ellos la tipografía Inter bajo la SIL Open Font License 1.1, y utiliza GTK, WebKitGTK y otras bibliotecas del sistema bajo sus propias licencias. Estos componentes siguen sujetos a las licencias de sus autores, enumeradas en Acerca de → Créditos; nada en este contrato limita los derechos que dichas licencias le conceden.",
      ],
    },
    {
      title: "6. CONEXIÓN DE RED",
      body: [
        "El software se conecta al servidor de Sorvendale al iniciarse, para buscar noticias y una versión más reciente, y cada vez que pulsa «Buscar actualización». Una actualización solo se descarga cuando se ofrece una versión más reciente, y se verifica antes de abrirse. Al abrir «Comentarios» se comprueba si la página de preguntas frecuentes está disponible; al enviar un comentario se transmiten a Sorvendale por correo electrónico el texto que ha escrito, la dirección indicada y los ajustes del programa (sin tokens de acceso).",
        "Aparte de esto, el software solo se conecta a las consolas, proveedores Ember+ y estaciones de trabajo que usted configure, y se anuncia una vez en la red local al iniciarse. El número de serie que muestra Acerca de se calcula en su ordenador y no se transmite.",
      ],
    },
    {
      title: "7. SIN GARANTÍA",
      body: [
        "El software se proporciona «tal cual», sin garantía de ningún tipo, expresa o implícita, incluidas, entre otras, las garantías de comerciabilidad, idoneidad para un fin determinado y no infracción. Sorvendale no garantiza que el software funcione sin interrupciones ni errores.",
      ],
    },
    {
      title: "8. RESPONSABILIDAD",
      body: [
        "En la medida en que lo permita la ley, Sorvendale no será responsable de reclamaciones, daños u otras obligaciones derivadas del uso del software, incluida la pérdida de material de programa o de tiempo de emisión, de datos o de beneficios. Queda a salvo la responsabilidad por dolo y negligencia grave.",
      ],
    },
    {
      title: "9. VIGENCIA Y RESOLUCIÓN",
      body: [
        "Esta licencia rige hasta que se resuelva. Termina automáticamente si usted incumple cualquiera de sus condiciones; en ese caso deberá dejar de utilizar el software y eliminar todas sus copias.",
      ],
    },
    {
      title: "10. LEY APLICABLE Y JURISDICCIÓN",
      body: [
        "Este contrato se rige por el derecho suizo, con exclusión de la Convención de las Naciones Unidas sobre los Contratos de Compraventa Internacional de Mercaderías. El fuero competente es el del domicilio social de Sorvendale AG.",
      ],
    },
    {
      title: "11. FUNCIONES EMPRESARIALES",
      body: [
        "Una organización puede preconfigurar el software para sus usuarios mediante el archivo de configuración del sitio surface.cfg, por ejemplo para utilizar sus propios servidores de actualización, web y correo. La distribución centralizada, las compilaciones personalizadas y los contratos de soporte requieren un acuerdo escrito aparte con Sorvendale.",
      ],
    },
  ],
  copyright: "Copyright © Sorvendale AG. Todos los derechos reservados.",
};
