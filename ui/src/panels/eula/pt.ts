import type { EulaText } from "./types";

export const EULA_PT: EulaText = {
  intro: [
    "Sorvendale AG, Suíça (www.sorvendale.ch), doravante «Sorvendale».",
    "Leia atentamente este contrato de licença de utilizador final antes de instalar ou utilizar o Tavilorne Surface. Ao instalar ou utilizar o software aceita os seus termos; se não os aceitar, não instale nem utilize o software.",
  ],
  sections: [
    {
      title: "1. OBJETO",
      body: [
        "Este contrato rege a utilização do Tavilorne Surface (o «software»), uma superfície de controlo para áudio de radiodifusão que comanda cores DHD através da DHD Core API e do Ember+, cores Lawo através do Ember+, um misturador de secretária integrado e estações de trabalho de áudio digital por RTP-MIDI, juntamente com a sua documentação e as suas atualizações.",
      ],
    },
    {
      title: "2. CONCESSÃO DE LICENÇA",
      body: [
        "O software é licenciado, não vendido. A Sorvendale concede-lhe uma licença não exclusiva e intransmissível para instalar e utilizar o software em computadores de que seja proprietário ou que controle, com a finalidade de operar equipamento de áudio de radiodifusão.",
        "Todos os direitos não expressamente concedidos permanecem com a Sorvendale.",
      ],
    },
    {
      title: "3. REDISTRIBUIÇÃO",
      body: [
        "Pode transmitir a imagem de instalação não modificada dentro da sua própria organização. Qualquer outra distribuição, em particular a publicação, a venda ou a inclusão do software noutros produtos, requer o consentimento prévio por escrito da Sorvendale.",
      ],
    },
    {
      title: "4. RESTRIÇÕES",
      body: [
        "Não pode alugar, ceder em locação, sublicenciar, descompilar, desmontar nem fazer engenharia inversa do software, exceto quando a lei o permita expressamente, nem remover dele avisos de direitos de autor ou marcas.",
      ],
    },
    {
      title: "5. COMPONENTES DE TERCEIROS",
      body: [
        "O software contém componentes de terceiros, entre eles o tipo de letra Inter sob a SIL Open Font License 1.1, e utiliza GTK, WebKitGTK e outras bibliotecas do sistema sob as respetivas licenças. Estes componentes continuam sujeitos às licenças dos seus autores, indicadas em Acerca de → Créditos; nada neste contrato limita os direitos que essas licenças lhe concedem.",
      ],
    },
    {
      title: "6. LIGAÇÃO DE REDE",
      body: [
        "O software liga-se ao servidor da Sorvendale no arranque, para procurar notícias e uma versão mais recente, e sempre que clica em «Procurar atualização». Uma atualização só é transferida quando é oferecida uma versão mais recente, e é verificada antes de ser aberta. Ao abrir «Comentários» verifica-se se a página de perguntas frequentes está acessível; ao enviar um comentário, o texto que escreveu, o endereço indicado e as definições do programa (sem tokens de acesso) são enviados por e-mail à Sorvendale.",
        "Para além disso, o software liga-se apenas às consolas, fornecedores Ember+ e estações de trabalho que configurar, e anuncia-se uma vez na rede local no arranque. O número de série apresentado em Acerca de é calculado no seu computador e não é transmitido.",
      ],
    },
    {
      title: "7. AUSÊNCIA DE GARANTIA",
      body: [
        "O software é fornecido «tal como está», sem garantia de qualquer tipo, expressa ou implícita, incluindo, entre outras, as garantias de comercialização, adequação a um fim específico e não violação. A Sorvendale não garante que o software funcione sem interrupções nem erros.",
      ],
    },
    {
      title: "8. RESPONSABILIDADE",
      body: [
        "Na medida permitida por lei, a Sorvendale não é responsável por reclamações, danos ou outras obrigações decorrentes da utilização do software, incluindo a perda de material de programa ou de tempo de emissão, de dados ou de lucros. Fica ressalvada a responsabilidade por dolo e negligência grave.",
      ],
    },
    {
      title: "9. VIGÊNCIA E CESSAÇÃO",
      body: [
        "Esta licença vigora até ser cessada. Termina automaticamente se violar qualquer dos seus termos; nesse caso, deve deixar de utilizar o software e apagar todas as cópias.",
      ],
    },
    {
      title: "10. LEI APLICÁVEL E FORO",
      body: [
        "Este contrato rege-se pelo direito suíço, com exclusão da Convenção das Nações Unidas sobre os Contratos de Compra e Venda Internacional de Mercadorias. O foro competente é o da sede da Sorvendale AG.",
      ],
    },
    {
      title: "11. FUNÇÕES EMPRESARIAIS",
      body: [
        "Uma organização pode pré-configurar o software para os seus utilizadores através do ficheiro de configuração do local surface.cfg, por exemplo para utilizar os seus próprios servidores de atualização, web e correio. A distribuição centralizada, as compilações personalizadas e os contratos de suporte requerem um acordo escrito separado com a Sorvendale.",
      ],
    },
  ],
  copyright: "Copyright © Sorvendale AG. Todos os direitos reservados.",
};
